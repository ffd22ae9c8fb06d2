#pragma once
// Extraction from upgrade archives and the outside tools the upgrade starts. No state of its own.
#include <string>

class CTools {
public:
    // Extracts "version.ini" of the archive into the file destFile. 0 success, non-zero failure.
    int ExtractVersionIni(const std::string& archivePath, const std::string& destFile);
    // Creates destFolder (an existing one is fine) and extracts member `member` into it.
    // 0 or -1; errText receives the library's last text (at most 79 characters) either way.
    int ExtractFile(const std::string& archivePath, const std::string& member,
                    const std::string& destFolder, std::string& errText);
    // Creates destFolder and extracts every member into it. 0 or -1, errText as above.
    int ExtractAll(const std::string& archivePath, const std::string& destFolder, std::string& errText);

    // process tools
    // (RunChipTool, RunAndWait, FindBytes, GetAppDirectory: ToolsProcess.cpp)
    // end of process tools
};
