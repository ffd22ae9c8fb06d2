#include "upgrade/FtpListing.h"

#include "base/Text.h"

#include <cctype>
#include <vector>

namespace ftplisting {

namespace {

// Fields of the Unix form before the name, and of the DOS form.
constexpr size_t kUnixFields = 8;
constexpr size_t kDosFields = 3;
// The size field of each form.
constexpr size_t kUnixSize = 4;
constexpr size_t kDosSize = 2;

// The first count blank-separated fields of line and the rest after them (the name, which may
// hold blanks); false when the line has fewer.
bool Split(const std::string& line, size_t count, std::vector<std::string>& fields, std::string& rest)
{
    fields.clear();
    size_t i = 0;
    while (fields.size() < count) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (start == i) return false;
        fields.push_back(line.substr(start, i - start));
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    rest = line.substr(i);
    return !rest.empty();
}

bool Number(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// One line into name and size; false for a folder or a line of neither form.
bool ReadLine(const std::string& line, std::string& name, uint64_t& size)
{
    std::vector<std::string> f;
    if (!line.empty() && line[0] == '-' && Split(line, kUnixFields, f, name)) return Number(f[kUnixSize], size);
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) && Split(line, kDosFields, f, name))
        return Number(f[kDosSize], size);  // "<DIR>" is no number
    return false;
}

}  // namespace

Sizes Parse(const std::string& listing)
{
    Sizes sizes;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string name;
        uint64_t size = 0;
        if (ReadLine(line, name, size)) sizes[text::Lower(name)] = size;
        start = end + 1;
    }
    return sizes;
}

}  // namespace ftplisting
