#pragma once
// One adapter's upgrade of a fleet run: a child process of dravist-cli running the single upgrade with
// a temporary folder of its own, its standard output and error read through one pipe line by line.
// Being a process of its own, nothing it holds is shared with another upgrade, and its crash or hang
// stays its own. A child ends when its parent does (killed outright or not): no upgrade goes on
// that nobody watches or records.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Set in a child's environment to the parent's process id.
inline constexpr const char* kFleetParentEnv = "DRAVIST_FLEET_PARENT";
// In front of the lines a child's upgrade reports as errors; the parent takes it off again.
inline constexpr char kFleetErrorMark = '\x01';

class CFleetChild
{
public:
    // In the child, first thing: when started by a fleet run, ends this process with its parent
    // (also when the parent died before this call). True in a fleet child.
    static bool FollowParent();
    // What FollowParent found.
    static bool IsChild();

    CFleetChild() = default;
    ~CFleetChild();
    CFleetChild(const CFleetChild&) = delete;
    CFleetChild& operator=(const CFleetChild&) = delete;

    // Starts program with args (argv[0] = program), TMPDIR set to tmpDir, standard input from
    // /dev/null, or with input a pipe holding that one line: what is handed to the child so stays off
    // its command line, and is gone once the child has read it or ended. False with why on failure.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& tmpDir,
               const std::string* input, std::string& why);
    // The read end of the output pipe; -1 once the output has ended.
    int OutputFd() const { return m_fd; }
    // Reads what is there and hands every whole line to onLine; at the end of the output a last
    // unfinished line too. False once the output has ended.
    bool ReadLines(const std::function<void(const std::string&)>& onLine);
    void Signal(int sig) const;
    // Reaps the child when it has ended (without waiting): true then, with its exit status (-1 when
    // ended by a signal).
    bool TryReap(int& status);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    void CloseOutput();

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_pending;
};
