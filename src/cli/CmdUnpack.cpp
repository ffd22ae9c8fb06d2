// dravist-cli unpack ARCHIVE OUTDIR: the archive creator's unpack mode.
#include "frontend/ArchiveCreatorEngine.h"
#include "cli/CliCommand.h"

#include <cstdio>

namespace {

int Unpack(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: dravist-cli unpack ARCHIVE OUTDIR\n");
        return 2;
    }
    CArchiveCreatorEngine engine;
    // Where pack hands over a command line, this sets the engine's mode and fields directly;
    // CreateOrUnpack works from them, so they come first.
    engine.SetCommandLineMode(true);
    engine.SetMode(CArchiveCreatorEngine::kUnpack);
    engine.archiveName = args[0];
    engine.folderText = args[1];
    const int rc = engine.CreateOrUnpack();
    if (rc != 0) std::fprintf(stderr, "%s\n", engine.GetLastText().c_str());
    // The folders and the count are printed after a failure too, and the engine's code becomes the
    // return value.
    for (const auto& f : engine.Folders()) std::printf("%s\n", f.c_str());
    std::printf("Unpacked %d archives\n", engine.GetUnpackedCount());
    return rc;
}

CliRegistrar unpackCmd({"unpack", "unpack ARCHIVE OUTDIR        unpacks every inner archive into a folder of OUTDIR", Unpack});

}  // namespace
