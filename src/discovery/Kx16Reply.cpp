#include "discovery/Kx16Reply.h"

#include "app/TextEscape.h"

#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int ToInt(const std::string& field)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(field.c_str(), &end, 10);
    if (end == field.c_str()) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

// A dotted IPv4 address and nothing else: the reply's address is where the program connects.
bool IsDottedIpv4(const char* text)
{
    in_addr a{};
    return std::strchr(text, '.') && inet_pton(AF_INET, text, &a) == 1;
}

void Store(CKx16FoundInfo& r, int index, const std::string& raw)
{
    // What the adapter sent is shown as it is, but never as a line end or a terminal command.
    const std::string field = EscapeControlChars(raw);
    const char* f = field.c_str();
    switch (index) {
    case 0:
        // Long serial numbers come with a leading zero the adapter's label does not show.
        if (field.size() > 5 && field[0] == '0') ++f;
        r.SetSerial(f);
        break;
    case 1: r.SetDhcp(ToInt(field)); break;
    case 2: r.SetIp(f); break;
    case 3: r.SetNetmask(f); break;
    case 4: r.SetGateway(f); break;
    case 5: r.SetName(f); break;
    case 6:
        r.SetRtosVersion(f);
        r.m_hasInfo = 1;
        break;
    case 7: r.SetModel(f); break;
    case 8: r.SetBootVersion(f); break;
    case 9: r.SetHwRevision(f); break;
    case 10: r.SetIdentification(f); break;
    case 11: r.SetDevInterface(ToInt(field)); break;
    case 12: break;
    case 13: r.SetPhysAddress(f); break;
    case 14: r.SetTarget(f); break;
    default: break;
    }
}

} // namespace

std::string CKx16Reply::FieldText(const char* data, size_t length, bool* hasPartB)
{
    if (hasPartB) *hasPartB = false;
    if (!data) length = 0;
    if (length > kMaxReply) length = kMaxReply;
    const char* nul = static_cast<const char*>(std::memchr(data, 0, length));
    size_t endA = nul ? size_t(nul - data) : length;
    std::string text(data, endA);
    text += ' ';
    // Part B: after A's NUL one byte that is not NUL, then a space.
    if (endA + 2 < length && data[endA + 1] != '\0' && data[endA + 2] == ' ') {
        size_t startB = endA + 2;
        const char* nulB = static_cast<const char*>(std::memchr(data + startB, 0, length - startB));
        size_t endB = nulB ? size_t(nulB - data) : length;
        text.append(data + startB, endB - startB);
        text += ' ';
        if (hasPartB) *hasPartB = true;
    }
    return text;
}

std::unique_ptr<CKx16FoundInfo> CKx16Reply::Parse(const char* data, size_t length)
{
    bool partB = false;
    std::string text = FieldText(data, length, &partB);
    if (text.size() < 10) return nullptr;
    auto record = std::make_unique<CKx16FoundInfo>();
    int fields = partB ? kLongFields : kShortFields;
    size_t pos = 0;
    for (int i = 0; i < fields; ++i) {
        pos = text.find_first_not_of(' ', pos);
        if (pos == std::string::npos) break;
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) break;
        Store(*record, i, text.substr(pos, end - pos));
        pos = end;
    }
    if (!IsDottedIpv4(record->m_ip)) return nullptr;
    return record;
}
