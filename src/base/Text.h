#pragma once
// The small text helpers every layer needs: blanks cut off, ASCII case changed and compared.
// Case is changed byte by byte, as the adapters and the program's files know only ASCII.
#include <string>

namespace text {

// Without the leading and/or trailing characters of `blanks`.
std::string TrimLeft(const std::string& s, const char* blanks = " \t");
std::string TrimRight(const std::string& s, const char* blanks = " \t");
std::string Trim(const std::string& s, const char* blanks = " \t");

std::string Lower(std::string s);
std::string Upper(std::string s);
// Equal but for case.
bool IEquals(const std::string& a, const std::string& b);

}  // namespace text
