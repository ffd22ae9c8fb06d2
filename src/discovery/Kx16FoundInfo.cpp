/*
 * Fills the fixed-size text fields of an adapter's record, each setter passing CopyCut the limit
 * for its own field.
 */
#include "discovery/Kx16FoundInfo.h"

// Every field starts zeroed, so one that the reply does not supply reads as an empty text or 0;
// Parse relies on this when a reply ends early.
CKx16FoundInfo::CKx16FoundInfo()
    : m_target(), m_identification(), m_rtosVersion(), m_model(), m_bootVersion(), m_hwRevision(),
      m_devInterface(0), m_physAddress()
{
}

CKx16FoundInfo::~CKx16FoundInfo() = default;

void CKx16FoundInfo::SetTarget(const char* text) { CopyCut(m_target, sizeof m_target, text); }
void CKx16FoundInfo::SetIdentification(const char* text) { CopyCut(m_identification, sizeof m_identification, text); }
void CKx16FoundInfo::SetRtosVersion(const char* text) { CopyCut(m_rtosVersion, sizeof m_rtosVersion, text); }
// The field holds 25 bytes but the reply's model is at most 15 characters.
void CKx16FoundInfo::SetModel(const char* text) { CopyCut(m_model, 16, text); }
void CKx16FoundInfo::SetBootVersion(const char* text) { CopyCut(m_bootVersion, sizeof m_bootVersion, text); }
void CKx16FoundInfo::SetHwRevision(const char* text) { CopyCut(m_hwRevision, sizeof m_hwRevision, text); }
void CKx16FoundInfo::SetPhysAddress(const char* text) { CopyCut(m_physAddress, sizeof m_physAddress, text); }
