#include "rv05/RvTemplate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

bool CRvTemplate::IsValid(const uint8_t* t)
{
    int state = State(t), length = Length(t);
    return state >= StateUnused && state <= StateFixed && length >= 0 && length <= kPositions;
}

int CRvTemplate::Cell(const uint8_t* t, int p, uint8_t* value)
{
    // Both bytes are read before any check, so p must already be 0 to 127; value is filled even
    // for an unused or invalid cell.
    const uint8_t kind = t[3 + 2 * p], v = t[4 + 2 * p];
    if (value) *value = v;
    if (!IsValid(t)) return CellInvalid;
    if (State(t) == StateUnused || p >= Length(t)) return CellUnused;
    switch (kind) {
    case KindIgnore: return CellIgnore;
    case KindState: return CellState;
    case KindFixed: return CellFixed;
    default: return CellInvalid;
    }
}

std::string CRvTemplate::CellText(const uint8_t* t, int p)
{
    uint8_t v = 0;
    switch (Cell(t, p, &v)) {
    case CellUnused: return "U";
    case CellIgnore: return "X";
    case CellState: return "ST";
    case CellFixed: {
        char text[4];
        std::snprintf(text, sizeof text, "%02X", v);
        return text;
    }
    default: return "?";
    }
}

uint32_t CRvTemplate::CellColour(const uint8_t* t, int p)
{
    uint8_t v = 0;
    switch (Cell(t, p, &v)) {
    case CellUnused: return kUnusedColour;
    case CellIgnore: return kIgnoreColour;
    case CellState: return v == 0xFF ? kStateFullColour : kStateColour;
    case CellFixed: return kFixedColour;
    default: return kInvalidColour;
    }
}

bool CRvTemplate::ToggleState(uint8_t* t)
{
    if (!IsValid(t) || State(t) == StateFixed) return false;
    t[0] = State(t) == StateUsed ? StateUnused : StateUsed;
    for (int p = 0; p < kPositions; ++p) SetPosition(t, p, KindIgnore, 0);
    return true;
}

void CRvTemplate::SetPosition(uint8_t* t, int p, int kind, uint8_t value)
{
    t[3 + 2 * p] = uint8_t(kind);
    t[4 + 2 * p] = value;
}

void CRvTemplate::SetLength(uint8_t* t, int length)
{
    t[1] = uint8_t(length);
    t[2] = uint8_t(uint16_t(length) >> 8);
}

bool CRvTemplate::IsCellChar(char c)
{
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return std::isxdigit(static_cast<unsigned char>(c)) || c == 'S' || c == 'T' || c == 'X' || c == 'U';
}

bool CRvTemplate::ApplyText(uint8_t* t, int p, const std::string& text, bool stateAllowed)
{
    if (text.empty() || !IsEditable(t) || p < 0 || p >= kPositions) return false;
    std::string up;
    for (char c : text.substr(0, 2)) up += char(std::toupper(static_cast<unsigned char>(c)));
    const bool cut = up[0] == 'U';
    if (up[0] == 'X' || cut) {
        SetPosition(t, p, KindIgnore, 0);
    } else if (up == "ST") {
        // Retyping ST over a state byte inside the length keeps its mask; a new one starts with
        // 0xFF.
        if (!stateAllowed) SetPosition(t, p, KindIgnore, 0);
        else if (t[3 + 2 * p] != KindState || p >= Length(t)) SetPosition(t, p, KindState, 0xFF);
    } else {
        char* end = nullptr;
        unsigned long v = std::strtoul(up.c_str(), &end, 16);
        if (end == up.c_str()) v = 0;
        SetPosition(t, p, KindFixed, uint8_t(v));
    }
    const int length = Length(t);
    if (!cut && p + 1 > length) {
        // With length 3 and p 5, positions 3 and 4 become ignore cells and the length becomes 6;
        // otherwise the gap would show old bytes.
        for (int i = length; i < p; ++i) SetPosition(t, i, KindIgnore, 0);
        SetLength(t, p + 1);
    } else if (cut && p < length) {
        // U at position 2 of length 5 resets positions 2 to 4 and leaves length 2.
        for (int i = p; i < length; ++i) SetPosition(t, i, KindIgnore, 0);
        SetLength(t, p);
    }
    return true;
}

bool CRvTemplate::SetMask(uint8_t* t, int p, uint8_t mask)
{
    if (!IsEditable(t) || p < 0 || p >= kPositions || Cell(t, p) != CellState) return false;
    t[4 + 2 * p] = mask;
    return true;
}
