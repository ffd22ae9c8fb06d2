// dravist-cli: the engine without windows, for scripts and automation.
#include "frontend/ProcessServices.h"
#include "cli/CliCommand.h"
#include "cli/FleetChild.h"

#include <cstdio>
#include <cstring>

namespace {

std::vector<CliCommand>& Registry()
{
    static std::vector<CliCommand> r;
    return r;
}

void Usage(FILE* f)
{
    std::fprintf(f, "usage: dravist-cli COMMAND [options]\n\ncommands:\n");
    for (const auto& c : CCliRegistry::All()) std::fprintf(f, "  %s\n", c.usage);
}

int Version(const std::vector<std::string>&)
{
    std::printf("%s\n", DRAVIST_VERSION);
    return 0;
}

CliRegistrar versionCmd({"version", "version                     prints the version", Version});

} // namespace

void CCliRegistry::Add(const CliCommand& c) { Registry().push_back(c); }
const std::vector<CliCommand>& CCliRegistry::All() { return Registry(); }

bool CliOption(const std::vector<std::string>& args, const char* name, std::string& value)
{
    std::string flag = std::string("--") + name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) { value = args[i + 1]; return true; }
        if (args[i].rfind(flag + "=", 0) == 0) { value = args[i].substr(flag.size() + 1); return true; }
    }
    return false;
}

bool CliFlag(const std::vector<std::string>& args, const char* name)
{
    std::string flag = std::string("--") + name;
    for (const auto& a : args)
        if (a == flag) return true;
    return false;
}

int main(int argc, char** argv)
{
    // Before anything is made: a fleet run's child never outlives the run.
    CFleetChild::FollowParent();
    // Same services as the program, for every command: the first start also writes the time-out defaults.
    CProcessServices services;
    if (services.Status() != 0) {
        const std::string& why = services.Failure();
        std::fprintf(stderr, "dravist-cli: %s\n", why.empty() ? "could not create the process services" : why.c_str());
        return 255;
    }
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        Usage(stdout);
        return argc < 2 ? 2 : 0;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : CCliRegistry::All())
        if (std::strcmp(c.name, argv[1]) == 0) return c.run(args) & 0xFF;
    std::fprintf(stderr, "dravist-cli: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
