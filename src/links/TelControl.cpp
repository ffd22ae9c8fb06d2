/*
 * Builds two texts from one script command in a single pass, the bytes for the shell and the text
 * for the log, and separately keeps the lower-case answers that received output is searched for.
 * PrepareCommand has to run before IsNullCommand, which looks at the prepared bytes, and
 * SetExpected before MatchResponse. Both setters clear their old contents first, so nothing of an
 * earlier command or list remains.
 */
#include "links/TelControl.h"

#include <cctype>
#include <cstring>
#include <new>

CTelControl::CTelControl()
{
    // A failed allocation does not throw; it is noted in m_nAllocResult. SetExpected then keeps
    // the list empty, so MatchResponse answers 0 and never touches a missing buffer.
    for (auto& e : m_expected) {
        e.reset(new (std::nothrow) char[kExpectedSize]());
        if (!e) m_nAllocResult = -1;
    }
}

CTelControl::~CTelControl() = default;

int CTelControl::GetCommandLength() const { return m_nCommandLength; }

const char* CTelControl::GetExpected(int i) const
{
    return (i >= 0 && i < m_nExpected && m_expected[i]) ? m_expected[i].get() : "";
}

int CTelControl::PrepareCommand(const char* command, const char* user, const char* password)
{
    std::memset(m_szCommand, 0, sizeof m_szCommand);
    std::memset(m_szDisplay, 0, sizeof m_szDisplay);
    m_nCommandLength = 0;
    m_bSecret = false;
    if (!command) command = "";
    if (!user) user = "";
    if (!password) password = "";
    const size_t len = std::strlen(command);
    if (std::strstr(command, "esc") && len <= 4) {
        m_szCommand[0] = 27;
        m_nCommandLength = 1;
        std::strcpy(m_szDisplay, "ESC");
        return 0;
    }

    // Built in locals and copied to the members at the end, so a refused command leaves them as
    // cleared above. That clearing also supplies the terminating NUL.
    char bytes[kCommandSize];
    char display[kDisplaySize];
    int nb = 0, nd = 0;
    bool fits = true;
    // A secret command is shown only as "-> " and stars, so its plain display is never built.
    const bool secret = std::strpbrk(command, "{}") != nullptr;
    auto putBytes = [&](const char* s, size_t n) {
        if (nb + n > kCommandSize - 1) { fits = false; return; }
        std::memcpy(bytes + nb, s, n);
        nb += static_cast<int>(n);
    };
    auto putDisplay = [&](const char* s, size_t n) {
        if (secret) return;
        if (nd + n > kDisplaySize - 1) { fits = false; return; }
        std::memcpy(display + nd, s, n);
        nd += static_cast<int>(n);
    };
    for (size_t i = 0; i < len && fits; ++i) {
        const char c = command[i];
        if (std::strncmp(command + i, "$login", 6) == 0) {
            putBytes(user, std::strlen(user));
            putDisplay(user, std::strlen(user));
            // Skips five characters; the loop's own ++i steps over the sixth.
            i += 5;
        } else if (std::strncmp(command + i, "$passwd", 7) == 0) {
            const size_t n = std::strlen(password);
            putBytes(password, n);
            for (size_t k = 0; k < n && fits; ++k) putDisplay("*", 1);
            i += 6;
        } else if (c == 'n' && i > 0 && command[i - 1] == '\\' && nb > 0 && bytes[nb - 1] == '\\') {
            // The backslash was stored one round earlier: CR overwrites it and LF follows, while
            // the display keeps its backslash. A command of "reboot", backslash and "n" gives 8
            // bytes and 10 display characters.
            bytes[nb - 1] = 13;
            putBytes("\n", 1);
            putDisplay("r\\n", 3);
        } else if (c == '{' || c == '}') {
            // Not sent; the command is secret (decided above).
        } else {
            putBytes(&c, 1);
            putDisplay(&c, 1);
        }
    }
    if (secret && fits) {
        // The mask covers the command as given, braces included, so a secret command may have at
        // most 44 characters: 44 + 3 = 47. "{abc}" sends 3 bytes and shows 5 stars.
        fits = len + 3 <= kDisplaySize - 1;
        if (fits) {
            std::memcpy(display, "-> ", 3);
            std::memset(display + 3, '*', len);
            nd = static_cast<int>(len + 3);
        }
    }
    if (!fits) return -1;
    m_bSecret = secret;
    std::memcpy(m_szCommand, bytes, nb);
    m_nCommandLength = nb;
    std::memcpy(m_szDisplay, display, nd);
    return 0;
}

void CTelControl::SetExpected(const char* list)
{
    m_nExpected = 0;
    if (m_nAllocResult != 0) return;
    for (auto& e : m_expected) std::memset(e.get(), 0, kExpectedSize);
    if (!list) return;
    const char* p = list;
    // Ends after the last entry or after the fifth; further entries are dropped. An empty list
    // still makes one empty entry, whereas a null list makes none.
    while (m_nExpected < kMaxExpected) {
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        char* dst = m_expected[m_nExpected].get();
        const size_t k = n < kExpectedSize - 1 ? n : kExpectedSize - 1;
        for (size_t i = 0; i < k; ++i) dst[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])));
        dst[k] = 0;
        ++m_nExpected;
        if (!bar) break;
        p = bar + 1;
    }
}

int CTelControl::MatchResponse(const char* received) const
{
    if (m_nExpected == 0) return 0;
    for (int i = 0; i < m_nExpected; ++i) {
        const char* e = m_expected[i].get();
        if (std::strstr(e, "null")) return 1;
        if (received && std::strstr(received, e)) return 1;
    }
    return 0;
}

bool CTelControl::IsNullCommand() const
{
    return std::strstr(m_szCommand, "null") != nullptr;
}
