/*
 * Keeps an INI text as a plain list of lines and answers each lookup by scanning that list anew,
 * so no index has to follow the edits. Parse fills the list and picks the line end that Text later
 * puts after each line; Load and Save are their file forms. Get, GetInt, Has and Set find a
 * section's header line first and then search from there to the next header.
 */
#include "IniText.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kxsim {

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s)
{
    // std::tolower is defined only for EOF and values that fit an unsigned char, so a negative
    // char has to be converted first.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Text after the first ']' is ignored: "[ Net ] x" gives "Net". "[]" still counts as a header,
// with an empty name. name is written only on success.
static bool HeaderName(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

void CIniText::Parse(const std::string& text)
{
    m_lines.clear();
    // One CR LF anywhere makes CR LF the line end of the whole text when it is written, as does a
    // text without any LF.
    m_eol = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n" : "\n";
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            m_lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    // A last line without a line end is kept, while a text that does end with one gets no extra
    // empty line.
    if (!cur.empty())
        m_lines.push_back(cur);
}

bool CIniText::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        m_lines.clear();
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    Parse(ss.str());
    return true;
}

std::string CIniText::Text() const
{
    std::string out;
    for (const auto& l : m_lines)
        out += l + m_eol;
    return out;
}

bool CIniText::Save(const std::string& path) const
{
    std::string tmp = path + ".kxsim-tmp";
    {
        // The inner block closes the stream before the rename. The flush brings out write errors
        // while the old file is still in place.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << Text();
        if (!out.flush())
            return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The first header with the name wins; keys under a later header of the same name are not found.
int CIniText::FindSection(const std::string& section) const
{
    std::string name;
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (HeaderName(m_lines[i], name) && EqualNoCase(name, Trim(section)))
            return int(i);
    return -1;
}

int CIniText::FindKey(int header, const std::string& key) const
{
    std::string name;
    for (size_t i = size_t(header) + 1; i < m_lines.size(); ++i) {
        if (HeaderName(m_lines[i], name))
            break;
        std::string t = Trim(m_lines[i]);
        if (t.empty() || t[0] == ';')
            continue;
        size_t eq = t.find('=');
        if (eq != std::string::npos && EqualNoCase(Trim(t.substr(0, eq)), Trim(key)))
            return int(i);
    }
    return -1;
}

std::string CIniText::Get(const std::string& section, const std::string& key, const std::string& def) const
{
    int h = FindSection(section);
    if (h < 0)
        return def;
    int k = FindKey(h, key);
    if (k < 0)
        return def;
    const std::string& l = m_lines[size_t(k)];
    // The value starts after the first '=', so "a=b=c" gives "b=c".
    return Trim(l.substr(l.find('=') + 1));
}

int CIniText::GetInt(const std::string& section, const std::string& key, int def) const
{
    std::string v = Get(section, key, "");
    if (v.empty())
        return def;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: "0x1F" is 31 and "010" is 8. Text after the number is
    // ignored, and def is used only when no digits could be read.
    long n = std::strtol(v.c_str(), &end, 0);
    return end == v.c_str() ? def : int(n);
}

bool CIniText::Has(const std::string& section, const std::string& key) const
{
    int h = FindSection(section);
    return h >= 0 && FindKey(h, key) >= 0;
}

void CIniText::Set(const std::string& section, const std::string& key, const std::string& value)
{
    int h = FindSection(section);
    if (h < 0) {
        if (!m_lines.empty() && !Trim(m_lines.back()).empty())
            m_lines.push_back("");
        m_lines.push_back("[" + section + "]");
        m_lines.push_back(key + "=" + value);
        return;
    }
    int k = FindKey(h, key);
    if (k >= 0) {
        std::string& l = m_lines[size_t(k)];
        // Everything up to and including '=' stays, so "Port = 80" set to 81 becomes "Port =81".
        l = l.substr(0, l.find('=') + 1) + value;
        return;
    }
    // After the last non-empty line of the section.
    size_t pos = size_t(h) + 1;
    std::string name;
    // Starting at the header makes this work for an empty section too. With the header at 3, a key
    // at 4, a blank line at 5 and the next header at 6, last ends as 4 and the new key goes in at
    // 5, so the blank line still parts the sections.
    size_t last = size_t(h);
    for (; pos < m_lines.size() && !HeaderName(m_lines[pos], name); ++pos)
        if (!Trim(m_lines[pos]).empty())
            last = pos;
    m_lines.insert(m_lines.begin() + long(last + 1), key + "=" + value);
}

std::vector<std::string> CIniText::Sections() const
{
    std::vector<std::string> out;
    std::string name;
    for (const auto& l : m_lines)
        if (HeaderName(l, name))
            out.push_back(name);
    return out;
}

} // namespace kxsim
