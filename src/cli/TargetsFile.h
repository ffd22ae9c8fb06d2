#pragma once
// The --targets file of a fleet upgrade: one adapter a line, "ADDRESS [SERIAL [DEVICE [MODEL [PARAMS
// [PORT]]]]]", fields separated by blanks, "-" for a field left to the command line, double quotes
// around a field with blanks in it, "#" to the end of the line a comment. At most 1 MiB: a file
// larger is refused unread, not held in memory.
#include "cli/FleetTarget.h"

#include <cstddef>
#include <string>
#include <vector>

class CTargetsFile
{
public:
    static constexpr size_t kMaxBytes = 1024 * 1024;

    // Parses text (named name in messages). Every bad line adds one message naming it; answers true
    // when there was none.
    static bool Parse(const std::string& text, const std::string& name, std::vector<tagFleetTarget>& targets,
                      std::vector<std::string>& errors);
    // Reads and parses the file; an unreadable file is one message.
    static bool Read(const std::string& path, std::vector<tagFleetTarget>& targets, std::vector<std::string>& errors);
    // A dotted IPv4 address an adapter can have.
    static bool IsAddress(const std::string& text);
    // Why text is no such address ("is not an IPv4 address", "is a multicast address..."); "" when it is.
    static std::string AddressProblem(const std::string& text);
    // 1 to 65535 in decimal digits.
    static bool IsPort(const std::string& text);
    // The line that Parse reads back as t (its origin aside): empty fields as "-", a field with
    // blanks or "#" quoted. False with why when a field cannot be written so (a quote or a line
    // end in it).
    static bool FormatLine(const tagFleetTarget& t, std::string& line, std::string& why);

private:
    // Splits a line into fields; false (why set) on an unclosed quote.
    static bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why);
};
