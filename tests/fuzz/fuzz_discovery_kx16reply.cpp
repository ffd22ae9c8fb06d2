// The locator's reply parser over arbitrary datagrams: no crash, every text field ends inside its array.
#include "discovery/Kx16Reply.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Hands each datagram to the parser and, when a reply comes back, aborts unless every text field
// checked has its zero inside its array and holds no space. A refused datagram simply ends the
// run.
void CheckText(const char* field, size_t size)
{
    if (strnlen(field, size) >= size) std::abort();
    // strchr runs on to a zero, so it may only follow the length check above.
    if (std::strchr(field, ' ')) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto r = CKx16Reply::Parse(reinterpret_cast<const char*>(data), size);
    if (!r) return 0;
    CheckText(r->m_serial, sizeof r->m_serial);
    CheckText(r->m_name, sizeof r->m_name);
    CheckText(r->m_ip, sizeof r->m_ip);
    CheckText(r->m_netmask, sizeof r->m_netmask);
    CheckText(r->m_gateway, sizeof r->m_gateway);
    CheckText(r->m_target, sizeof r->m_target);
    CheckText(r->m_identification, sizeof r->m_identification);
    CheckText(r->m_rtosVersion, sizeof r->m_rtosVersion);
    // The zero must fall within the first 16 bytes here, whatever the array's size.
    CheckText(r->m_model, 16);
    CheckText(r->m_bootVersion, sizeof r->m_bootVersion);
    CheckText(r->m_hwRevision, sizeof r->m_hwRevision);
    CheckText(r->m_physAddress, sizeof r->m_physAddress);
    if (r->m_hasInfo != 0 && r->m_hasInfo != 1) std::abort();
    return 0;
}
