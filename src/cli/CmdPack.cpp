// dravist-cli pack -t:ARCHIVE -l:FOLDER: the archive creator's command-line mode.
#include "frontend/ArchiveCreatorEngine.h"
#include "cli/CliCommand.h"

#include <cstdio>

namespace {

int Pack(const std::vector<std::string>& args)
{
    std::string cmdLine;
    // The arguments are joined again with single spaces, as the engine takes one text: "-t:A" and
    // "-l:F" become "-t:A -l:F".
    for (const auto& a : args) cmdLine += (cmdLine.empty() ? "" : " ") + a;
    CArchiveCreatorEngine engine;
    const int rc = engine.RunCommandLine(cmdLine);
    for (const auto& note : engine.Notes()) std::printf("%s\n", note.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "Incorrect parameters of command line.\n");
        if (!engine.GetLastText().empty()) std::fprintf(stderr, "%s\n", engine.GetLastText().c_str());
        // The engine's code is also the return value, but an exit status keeps only its low 8
        // bits, so the whole number is printed here.
        std::fprintf(stderr, "Result: %d\n", rc);
    } else {
        std::printf("%s\n", engine.GetLastText().c_str());
    }
    return rc;
}

CliRegistrar packCmd({"pack", "pack -t:ARCHIVE -l:FOLDER     builds an archive from the upgrade folders in FOLDER", Pack});

}  // namespace
