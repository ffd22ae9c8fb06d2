#pragma once
// Colours travel through the program as 0x00BBGGRR values (the form the event log queues);
// these turn them into Qt colours and back.
#include <QColor>
#include <cstdint>

inline QColor ColorFromRef(uint32_t ref)
{
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

inline uint32_t RefFromColor(const QColor& c)
{
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}
