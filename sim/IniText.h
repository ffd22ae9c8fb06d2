// A small INI text as the adapter's firmware keeps it: sections and keys compared without case,
// blanks around names and values ignored, other lines kept as they are when a key is written.
#pragma once

#include <string>
#include <vector>

namespace kxsim {

class CIniText {
public:
    void Parse(const std::string& text);
    bool Load(const std::string& path); // false when the file cannot be read (the text is then empty)
    bool Save(const std::string& path) const; // atomic replace
    std::string Text() const;

    // Answers the value or def when the section or key is missing.
    std::string Get(const std::string& section, const std::string& key, const std::string& def = "") const;
    int GetInt(const std::string& section, const std::string& key, int def) const;
    bool Has(const std::string& section, const std::string& key) const;
    // Replaces the value in its section, or adds the key (and the section) when missing.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    // Section names in file order (original spelling).
    std::vector<std::string> Sections() const;

private:
    int FindSection(const std::string& section) const; // line index of the header, -1 when none
    int FindKey(int header, const std::string& key) const; // line index, -1 when none

    std::vector<std::string> m_lines;
    std::string m_eol = "\r\n";
};

std::string Trim(const std::string& s);
std::string Lower(std::string s);
bool EqualNoCase(const std::string& a, const std::string& b);

} // namespace kxsim
