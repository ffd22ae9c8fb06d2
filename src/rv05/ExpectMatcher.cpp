/*
 * Gathers received text in lower case so that a search matches whatever the case and however the
 * answer was split across Append calls.
 */
#include "rv05/ExpectMatcher.h"

#include <cctype>
#include <cstring>

void CExpectMatcher::Append(const char* data, size_t length)
{
    if (!data) return;
    const size_t start = m_text.size();
    m_text.append(data, length);
    for (size_t i = start; i < m_text.size(); ++i)
        m_text[i] = char(std::tolower(static_cast<unsigned char>(m_text[i])));
    // Trimming waits until more than 128 KiB is held and then cuts to the newest 64 KiB, so the
    // costly erase at the front stays rare.
    if (m_text.size() > 2 * kKeepBytes) m_text.erase(0, m_text.size() - kKeepBytes);
}

bool CExpectMatcher::Contains(const char* text) const
{
    if (!text) return false;
    std::string needle(text);
    for (char& c : needle) c = char(std::tolower(static_cast<unsigned char>(c)));
    return m_text.find(needle) != std::string::npos;
}

std::string CExpectMatcher::LogText() const
{
    std::string out;
    out.reserve(m_text.size());
    for (unsigned char c : m_text) {
        if (c == '\r' || c == '\n' || c == '\t') out.push_back(' ');
        else if (c < 0x20 || c == 0x7F) out.push_back('.');
        else out.push_back(char(c));
    }
    return out;
}
