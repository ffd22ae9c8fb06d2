/*
 * Each helper works byte by byte and leaves the caller's string as it was.
 */
#include "base/Text.h"

#include <cctype>

namespace text {

std::string TrimLeft(const std::string& s, const char* blanks)
{
    const size_t b = s.find_first_not_of(blanks);
    // Empty or all-blank text gives npos, and substr(npos) would throw.
    return b == std::string::npos ? std::string() : s.substr(b);
}

std::string TrimRight(const std::string& s, const char* blanks)
{
    const size_t e = s.find_last_not_of(blanks);
    // For "ab  " e is 1, so two characters stay.
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string Trim(const std::string& s, const char* blanks)
{
    return TrimRight(TrimLeft(s, blanks), blanks);
}

std::string Lower(std::string s)
{
    // A negative char other than EOF is undefined for tolower, hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IEquals(const std::string& a, const std::string& b)
{
    // One index can then serve both strings.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace text
