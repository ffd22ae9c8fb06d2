// How a shell's answers are read while the KX12 (and KX16) shell is prepared: the expected list of
// the script split and matched against what the adapter sent, arriving in pieces and turned to
// lower case as the telnet link does; and the command typed before it. No crash; a match exactly
// when an entry (lower case, 29 characters at most) is in the text or says "null"; a match stays a
// match as more text arrives; a prepared command fits its buffers and its display tells nothing of
// the password but its length.
#include "links/TelControl.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The script's list as the matching must read it, written apart from the link's code.
std::vector<std::string> Entries(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() < size_t(CTelControl::kMaxExpected)) {
        const size_t bar = list.find('|', start);
        std::string e = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        e = e.substr(0, e.find('\0')).substr(0, CTelControl::kExpectedSize - 1);
        for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
        out.push_back(e);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

bool Matches(const std::vector<std::string>& entries, const std::string& received)
{
    for (const auto& e : entries)
        if (e.find("null") != std::string::npos || received.find(e) != std::string::npos) return true;
    return false;
}

// Fields of the input separated by 0x01: the expected list, the command, user, password; the rest
// is the adapter's output, cut into pieces at each 0x02.
std::vector<std::string> Split(const std::string& in, char at, size_t most)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (out.size() + 1 < most) {
        const size_t p = in.find(at, start);
        if (p == std::string::npos) break;
        out.push_back(in.substr(start, p - start));
        start = p + 1;
    }
    out.push_back(in.substr(start));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> f = Split(in, '\x01', 5);
    f.resize(5);
    for (int i = 0; i < 4; ++i) f[size_t(i)] = f[size_t(i)].substr(0, f[size_t(i)].find('\0'));
    const std::string &list = f[0], &command = f[1], &user = f[2], &password = f[3];

    CTelControl control;
    if (control.GetAllocResult() != 0) return 0;
    control.SetExpected(list.c_str());
    const std::vector<std::string> entries = Entries(list);
    if (control.GetExpectedCount() != int(entries.size())) std::abort();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] != control.GetExpected(int(i))) std::abort();

    // What the link keeps of the adapter's bytes: blanks for controls and spaces, lower case.
    std::string received;
    bool matched = false;
    for (const std::string& piece : Split(f[4], '\x02', 64)) {
        for (unsigned char c : piece) {
            if (std::isspace(c) || c < 0x20 || c > 0x7E) c = ' ';
            received.push_back(char(std::tolower(c)));
        }
        const bool now = control.MatchResponse(received.c_str()) == 1;
        if (now != Matches(entries, received)) std::abort();
        if (matched && !now) std::abort();
        matched = now;
    }

    if (control.PrepareCommand(command.c_str(), user.c_str(), password.c_str()) == 0) {
        const int n = control.GetCommandLength();
        if (n < 0 || n >= CTelControl::kCommandSize) std::abort();
        const std::string shown = control.GetDisplayText();
        if (shown.size() >= size_t(CTelControl::kDisplaySize)) std::abort();
        // The display depends on the password's length only: another one as long shows the same.
        CTelControl other;
        const std::string stand(password.size(), password.rfind('a', 0) == 0 ? 'b' : 'a');
        if (other.PrepareCommand(command.c_str(), user.c_str(), stand.c_str()) != 0 || shown != other.GetDisplayText())
            std::abort();
        if (control.IsSecret() && shown.rfind("-> ", 0) != 0) std::abort();
    } else if (control.GetCommandLength() != 0 || control.GetDisplayText()[0] != '\0') {
        std::abort();
    }
    return 0;
}
