/*
 * Offers a CdWaitable as an event; the state is shared, so a wait that already holds the handle
 * keeps it alive after the event is gone.
 */
#pragma once
#include "links/dHandle.h"

class CdEvent : public CdHandle
{
public:
    CdEvent(bool initiallySignalled, bool manualReset)
        : m_h(std::make_shared<CdWaitable>(initiallySignalled, manualReset)) {}
    HANDLE_T GetHandle() const override { return m_h; }
    bool IsSignallable() const override { return true; }
    bool Set() { if (!m_h) return false; m_h->Set(); return true; }
    bool Reset() { if (!m_h) return false; m_h->Reset(); return true; }

private:
    HANDLE_T m_h;
};
