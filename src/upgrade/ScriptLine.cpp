#include "upgrade/ScriptLine.h"

#include "base/Text.h"

#include <cctype>

using text::Trim;

std::string TakeScriptWord(std::string& text)
{
    text = text::TrimLeft(text);
    const size_t sp = text.find(' ');
    std::string w = text.substr(0, sp);
    text = sp == std::string::npos ? std::string() : text.substr(sp + 1);
    return w;
}

bool ReadScriptLine(const std::string& script, size_t& pos, int& number, tagScriptLine& out)
{
    // The "\n" of a "\r\n" pair: the empty line between them is no line of the file.
    if (pos > 0 && pos < script.size() && script[pos - 1] == '\r' && script[pos] == '\n') {
        ++pos;
        out = tagScriptLine{};
        out.number = number;
        return false;
    }
    // The length 3 keeps the zero byte in the set.
    size_t end = script.find_first_of(std::string("\r\n\0", 3), pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    // After the last line this is one past the size, so the caller must stop there: substr throws
    // for such a pos.
    pos = end + 1;
    out = tagScriptLine{};
    out.number = ++number;
    if (line.empty()) return false;
    const size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    const size_t eq = line.find('=');
    // Comment lines and lines without "=" still count as lines but are no entry. "Key = a=b ; x"
    // gives key "key" and value "a=b", since only the first "=" splits.
    if (Trim(line).empty() || eq == std::string::npos) return true;
    out.isEntry = true;
    out.key = Trim(line.substr(0, eq));
    for (char& c : out.key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.value = Trim(line.substr(eq + 1));
    return true;
}
