// dravist-cli check ARCHIVE: the archive checked through before it goes to the field.
#include "cli/CliCommand.h"
#include "upgrade/ArchiveCheck.h"

#include <cstdio>

namespace {

// Exit status 2 means wrong usage, 1 that the check reported at least one problem, 0 that its list
// came back empty. The problems go to standard output, where a script can capture them; the usage
// line goes to standard error.
int Check(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: dravist-cli check ARCHIVE\n");
        return 2;
    }
    const auto problems = CArchiveCheck().Check(args[0]);
    for (const auto& p : problems) std::printf("%s\n", p.c_str());
    if (!problems.empty()) {
        std::printf("%zu %s found in %s\n", problems.size(), problems.size() == 1 ? "problem" : "problems",
                    args[0].c_str());
        return 1;
    }
    std::printf("Archive OK\n");
    return 0;
}

CliRegistrar checkCmd({"check", "check ARCHIVE                reads every part of the archive and checks its scripts", Check});

} // namespace
