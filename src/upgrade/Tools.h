#pragma once
// Extraction from upgrade archives and the outside tools the upgrade starts. No state of its own.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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
    // (RunChipTool, KillRunningTools, RunAndWait, FindBytes, GetAppDirectory: ToolsProcess.cpp)
    // A BIOS load takes a few minutes; a tool that hangs longer is stopped.
    static constexpr int kChipToolMaxWaitMs = 15 * 60 * 1000;
    // Runs the IPC@CHIP tool (argument vector, never a shell) and watches its output and exit status:
    // 0 when it ended well; 1 when it reported "transfer aborted" or "transfer failed", ended with a
    // non-zero status or had to be stopped after maxWaitMs; -1 when it could not be started.
    // Its progress lines ("... NN%") drive the data progress bar.
    // The tool runs in a process group of its own with input from /dev/null, and is killed by the
    // kernel when the calling thread ends (this process killed or crashed): no tool goes on loading
    // an adapter after the run that started it. The same holds for RunAndWait.
    int RunChipTool(const std::vector<std::string>& args, int maxWaitMs = kChipToolMaxWaitMs);
    // Kills the process group of every tool this process is running (its end is left to the run
    // that waits for it): for a process that ends on a signal.
    static void KillRunningTools();
    // Starts a program and waits for its end (maxWaitMs < 0: without limit). Its standard output and
    // error are read line by line and handed to onLine when given. 0 when it ended, whatever its
    // status; -1 when it could not be started, args is empty, or it was stopped after maxWaitMs.
    int RunAndWait(const std::vector<std::string>& args, int maxWaitMs = -1,
                   const std::function<void(const std::string&)>& onLine = {});
    // Boyer-Moore-Horspool search: the position of the first match, or -1 (also for an empty or
    // missing pattern, missing memory, or a pattern longer than the memory).
    static long FindBytes(const void* memory, size_t length, const void* pattern, size_t patternLength);
    // The folder of the running executable, without a trailing separator.
    static std::string GetAppDirectory();
    // end of process tools
};
