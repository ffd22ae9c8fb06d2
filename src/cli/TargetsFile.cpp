#include "cli/TargetsFile.h"

#include "app/TextEscape.h"
#include "base/UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace {

constexpr size_t kMaxFields = 6;
// The interpreter keeps the parameter text in a fixed buffer: longer is refused here, not cut there.
constexpr size_t kMaxParams = 255;
// Bad lines named one by one; the rest are counted.
constexpr size_t kMaxLineErrors = 20;

// A field as quoted in a message: what could end or forge a line, or drive the terminal, escaped.
std::string Quoted(const std::string& field) { return "'" + EscapeControlChars(field) + "'"; }

} // namespace

bool CTargetsFile::IsAddress(const std::string& text)
{
    return AddressProblem(text).empty();
}

std::string CTargetsFile::AddressProblem(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return "is not an IPv4 address";
    const uint32_t v = ntohl(a.s_addr);
    const unsigned first = v >> 24;
    // Addresses no adapter can have: an upgrade sent there reaches no adapter, or many at once.
    if (v == INADDR_BROADCAST) return "is the broadcast address, not an adapter's";
    if (first == 0) return "is not an adapter's address (0.0.0.0/8 means this network)";
    if (IN_MULTICAST(v)) return "is a multicast address, not an adapter's";
    if (IN_EXPERIMENTAL(v)) return "is a reserved address (240.0.0.0/4), not an adapter's";
    return "";
}

bool CTargetsFile::IsPort(const std::string& text)
{
    // Five digits at most, so std::stoi cannot overflow: 99999 is the largest value it sees.
    // Leading zeros pass, as in "00080".
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const int n = std::stoi(text);
    return n >= 1 && n <= 65535;
}

bool CTargetsFile::FormatLine(const tagFleetTarget& t, std::string& line, std::string& why)
{
    line.clear();
    for (const std::string* f : {&t.address, &t.serial, &t.device, &t.model, &t.params, &t.port}) {
        // A quote or a line end cannot be written, and a "-" of its own reads back as an empty field.
        if (f->find_first_of("\"\r\n") != std::string::npos || *f == "-") {
            why = "the field " + Quoted(*f) + " cannot be written in a targets file";
            return false;
        }
        if (!line.empty()) line += ' ';
        if (f->empty()) line += '-';
        else if (f->find_first_of(" \t#") != std::string::npos) line += '"' + *f + '"';
        else line += *f;
    }
    // Trailing fields left to the command line need not be written.
    while (line.size() >= 2 && line.compare(line.size() - 2, 2, " -") == 0) line.resize(line.size() - 2);
    return true;
}

// Walks the line once; a - "b c" # d gives three fields: a, an empty one, and b c.
bool CTargetsFile::SplitFields(const std::string& line, std::vector<std::string>& fields, std::string& why)
{
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') { ++i; continue; }
        if (c == '#') break;
        std::string field;
        if (c == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "a quote is not closed";
                return false;
            }
            field = line.substr(i + 1, end - i - 1);
            // The closing quote ends the field even without a blank after it: "a"b is two fields.
            i = end + 1;
        } else {
            size_t end = line.find_first_of(" \t#", i);
            if (end == std::string::npos) end = line.size();
            field = line.substr(i, end - i);
            i = end;
        }
        // A dash in quotes is emptied too, as the quotes are gone by now.
        fields.push_back(field == "-" ? std::string() : field);
    }
    return true;
}

bool CTargetsFile::Parse(const std::string& text, const std::string& name, std::vector<tagFleetTarget>& targets,
                         std::vector<std::string>& errors)
{
    std::vector<std::string> bad;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = name + ":" + std::to_string(number);
        std::vector<std::string> f;
        std::string why;
        if (!SplitFields(line, f, why)) {
            bad.push_back(where + ": " + why);
            continue;
        }
        if (f.empty()) continue;
        if (f.size() > kMaxFields) {
            bad.push_back(where + ": more than " + std::to_string(kMaxFields) +
                             " fields (address, serial, device, model, parameters, port)");
            continue;
        }
        f.resize(kMaxFields);
        tagFleetTarget t{f[0], f[1], f[2], f[3], f[4], f[5], where};
        const std::string problem = AddressProblem(t.address);
        if (!problem.empty()) {
            bad.push_back(where + ": " + Quoted(t.address) + " " + problem);
            continue;
        }
        bool serialOk = true;
        for (char c : t.serial) serialOk = serialOk && std::isalnum(static_cast<unsigned char>(c));
        if (!serialOk) {
            bad.push_back(where + ": serial number " + Quoted(t.serial) + " has other characters than letters and digits");
            continue;
        }
        if (t.params.size() > kMaxParams) {
            bad.push_back(where + ": the parameter text is longer than " + std::to_string(kMaxParams) + " characters");
            continue;
        }
        if (!t.port.empty() && !IsPort(t.port)) {
            bad.push_back(where + ": port " + Quoted(t.port) + " is not a number from 1 to 65535");
            continue;
        }
        targets.push_back(t);
    }
    for (size_t i = 0; i < bad.size() && i < kMaxLineErrors; ++i) errors.push_back(bad[i]);
    if (bad.size() > kMaxLineErrors)
        errors.push_back(name + ": " + std::to_string(bad.size() - kMaxLineErrors) + " more bad lines");
    return bad.empty();
}

bool CTargetsFile::Read(const std::string& path, std::vector<tagFleetTarget>& targets, std::vector<std::string>& errors)
{
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        errors.push_back(path + ": cannot be read: " + std::strerror(errno));
        return false;
    }
    // One byte more than allowed, to see a file that is too large without reading it all.
    std::string text(kMaxBytes + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t n = ::read(fd.Get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            errors.push_back(path + ": cannot be read: " + std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > kMaxBytes) {
        errors.push_back(path + ": larger than " + std::to_string(kMaxBytes / 1024 / 1024) +
                         " MiB, the most a targets file may hold");
        return false;
    }
    text.resize(have);
    return Parse(text, path, targets, errors);
}
