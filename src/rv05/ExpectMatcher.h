#pragma once
// What the boot loader has answered since a command, in lower case, for finding an expected
// text anywhere in it. A converter that floods the line cannot make it grow without end: only the
// newest bytes are kept, always more than any expected text.
#include <cstddef>
#include <string>

class CExpectMatcher
{
public:
    static constexpr size_t kKeepBytes = 64 * 1024;
    static constexpr const char* kWaitSet = "wait set";

    void Clear() { m_text.clear(); }
    // Appends the bytes turned to lower case.
    void Append(const char* data, size_t length);
    // The expected text (compared in lower case) anywhere in what was kept.
    bool Contains(const char* text) const;
    const std::string& Text() const { return m_text; }
    // The answer as one log line: line ends and other control bytes as blanks and dots.
    std::string LogText() const;

private:
    std::string m_text;
};
