/*
 * Turns the text of a targets file into upgrade targets, collecting messages instead of stopping
 * at the first bad line. Read loads the file and hands it to Parse, which splits a line into
 * fields, checks them and appends a target or one message. Both lists are added to, not cleared,
 * and targets from good lines stay in even when the answer is false.
 */
#include "cli/TargetsFile.h"

#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t kMaxFields = 6;
// The interpreter keeps the parameter text in a fixed buffer: longer is refused here, not cut there.
constexpr size_t kMaxParams = 255;

} // namespace

bool CTargetsFile::IsAddress(const std::string& text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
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
    const size_t before = errors.size();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = name + ":" + std::to_string(number);
        std::vector<std::string> f;
        std::string why;
        if (!SplitFields(line, f, why)) {
            errors.push_back(where + ": " + why);
            continue;
        }
        if (f.empty()) continue;
        // Checked before the resize below, which would drop surplus fields silently.
        if (f.size() > kMaxFields) {
            errors.push_back(where + ": more than " + std::to_string(kMaxFields) +
                             " fields (address, serial, device, model, parameters, port)");
            continue;
        }
        // Pads short lines with empty fields, so f[0] to f[5] exist.
        f.resize(kMaxFields);
        tagFleetTarget t{f[0], f[1], f[2], f[3], f[4], f[5], where};
        if (!IsAddress(t.address)) {
            errors.push_back(where + ": '" + t.address + "' is not an IPv4 address");
            continue;
        }
        bool serialOk = true;
        // An empty serial number runs no round and passes.
        for (char c : t.serial) serialOk = serialOk && std::isalnum(static_cast<unsigned char>(c));
        if (!serialOk) {
            errors.push_back(where + ": serial number '" + t.serial + "' has other characters than letters and digits");
            continue;
        }
        if (t.params.size() > kMaxParams) {
            errors.push_back(where + ": the parameter text is longer than " + std::to_string(kMaxParams) + " characters");
            continue;
        }
        if (!t.port.empty() && !IsPort(t.port)) {
            errors.push_back(where + ": port '" + t.port + "' is not a number from 1 to 65535");
            continue;
        }
        targets.push_back(t);
    }
    // Compares with the count at entry, so messages already in errors do not make this text bad.
    return errors.size() == before;
}

bool CTargetsFile::Read(const std::string& path, std::vector<tagFleetTarget>& targets, std::vector<std::string>& errors)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path + ": cannot be read");
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        errors.push_back(path + ": cannot be read");
        return false;
    }
    return Parse(text.str(), path, targets, errors);
}
