#pragma once
// A KX16 or KX160 adapter as the locator's reply describes it.
#include "discovery/BaseFoundInfo.h"

class CKx16FoundInfo : public CBaseFoundInfo
{
public:
    CKx16FoundInfo();
    ~CKx16FoundInfo() override;
    CKx16FoundInfo(const CKx16FoundInfo&) = default;
    CKx16FoundInfo& operator=(const CKx16FoundInfo&) = default;

    void SetTarget(const char* text);        // at most 24 characters
    void SetIdentification(const char* text);
    void SetRtosVersion(const char* text);
    void SetModel(const char* text);         // at most 15 characters
    void SetBootVersion(const char* text);
    void SetHwRevision(const char* text);
    void SetDevInterface(int value) { m_devInterface = value; }
    void SetPhysAddress(const char* text);

    char m_target[25];
    char m_identification[16];
    char m_rtosVersion[16];
    char m_model[25];
    char m_bootVersion[16];
    char m_hwRevision[16];
    int m_devInterface;  // 2 = Ethernet
    char m_physAddress[16];
};
