// dravist-cli: the engine without windows, for scripts and automation.
#include "frontend/ProcessServices.h"
#include "cli/CliCommand.h"
#include "cli/FleetChild.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {

// Built on the first call, so a registration made while static objects are still being set up
// finds the list ready, whatever order the source files are initialised in.
std::vector<CliCommand>& Registry()
{
    static std::vector<CliCommand> r;
    return r;
}

void Usage(FILE* f)
{
    std::fprintf(f, "usage: dravist-cli COMMAND [options]\n\ncommands:\n");
    for (const auto& c : CCliRegistry::All()) std::fprintf(f, "  %s\n", c.usage);
    std::fprintf(f, "\nEvery command answers --help. The manual: man dravist-cli; the settings: man dravist.ini\n");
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

// Takes both "--name value" and "--name=value"; the first match wins. The whole name must match:
// looking for "password" passes over "--password-file F", since neither form fits it. With the
// name last in args there is no value to take, so it counts as not given.
bool CliOption(const std::vector<std::string>& args, const char* name, std::string& value)
{
    std::string flag = std::string("--") + name;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == flag && i + 1 < args.size()) { value = args[i + 1]; return true; }
        if (args[i].rfind(flag + "=", 0) == 0) { value = args[i].substr(flag.size() + 1); return true; }
    }
    return false;
}

// Compares the whole argument, so "--verbose=1" does not set "verbose".
bool CliFlag(const std::vector<std::string>& args, const char* name)
{
    std::string flag = std::string("--") + name;
    for (const auto& a : args)
        if (a == flag) return true;
    return false;
}

bool CliWantsHelp(const std::vector<std::string>& args)
{
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

bool CliAddressesDotted(const std::vector<std::string>& args, std::string& bad)
{
    static const std::string kFlag = "--address";
    for (size_t i = 0; i < args.size(); ++i) {
        std::string value;
        if (args[i] == kFlag && i + 1 < args.size()) value = args[++i];
        else if (args[i].rfind(kFlag + "=", 0) == 0) value = args[i].substr(kFlag.size() + 1);
        else continue;
        in_addr a{};
        // inet_pton takes exactly four decimal parts, none above 255 ("1.2.3" and "010.0.0.1" fail).
        if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
            bad = value;
            return false;
        }
    }
    return true;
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
    if (!std::strcmp(argv[1], "--version")) return Version({});
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : CCliRegistry::All()) {
        if (std::strcmp(c.name, argv[1]) != 0) continue;
        if (CliWantsHelp(args)) {
            std::printf("usage: dravist-cli %s\n", c.usage);
            return 0;
        }
        if (std::string bad; !CliAddressesDotted(args, bad)) {
            std::fprintf(stderr, "dravist-cli %s: '%s' is not a dotted IPv4 address (like 192.168.0.10)\n", c.name,
                         bad.c_str());
            return 2;
        }
        return c.run(args) & 0xFF;
    }
    std::fprintf(stderr, "dravist-cli: unknown command '%s'\n", argv[1]);
    Usage(stderr);
    return 2;
}
