#pragma once
// A program a test acts on while it runs: started from an argument vector with its output on a
// pipe, read as it comes; and the waits for processes that are not the test's own children.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testenv {

class RunningProgram
{
public:
    explicit RunningProgram(const std::vector<std::string>& argv);
    // One still running is killed and collected.
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Reads until the output holds part; false at its end or after the time-out.
    bool WaitFor(const std::string& part, int timeoutMs = 60000);
    // Reads to the end of the output and answers the exit status (-1 for a signal).
    int Wait();
    void Signal(int sig) const;
    pid_t Pid() const { return m_pid; }
    const std::string& Output() const { return m_out; }

private:
    bool ReadSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_out;
};

// While it lives, the processes orphaned below this one become its children (and its to reap).
class SubreaperScope
{
public:
    SubreaperScope();
    ~SubreaperScope();
    SubreaperScope(const SubreaperScope&) = delete;
    SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// Waits at most timeoutMs for the process (any, not only a child) to end, through its process
// descriptor; true when it did or was gone already.
bool WaitForEnd(pid_t pid, int timeoutMs);

} // namespace testenv
