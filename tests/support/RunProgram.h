#pragma once
// Runs a program from an argument vector (no shell) and collects what it prints.
#include <string>
#include <vector>

namespace testrun {

struct Result
{
    bool started = false;  // false when the program could not be run at all
    int status = -1;       // exit status; -1 when it was ended by a signal
    std::string output;    // standard output and standard error, interleaved
};

// argv[0] is looked up in PATH when it has no slash.
Result Run(const std::vector<std::string>& argv);
// The full path of a program found in PATH, or "".
std::string FindInPath(const std::string& name);

} // namespace testrun
