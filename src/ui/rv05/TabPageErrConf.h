#pragma once
// "Config": shown instead of the application's tabs when its configuration is newer than this
// program knows.
#include "controls/TabPageSSL.h"

#include <cstdint>

class CTabPageErrConf : public CTabPageSSL
{
    Q_OBJECT
public:
    explicit CTabPageErrConf(const uint8_t* block, QWidget* parent = nullptr);
};
