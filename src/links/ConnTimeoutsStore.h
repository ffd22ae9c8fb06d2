#pragma once
// The links' time-outs (seconds), retries and FTP passive mode, kept in the settings file.
//
// The store belongs to the window's thread and the settings file: the Timeouts dialog and the
// window's passive-mode switch write it, Load and Save move it. A run never reads it while it goes:
// it takes a copy of the values when it starts (tagCONNTIMEOUTS) and hands that to the links it
// makes, so the window may change the store meanwhile; the change counts from the next run.

// The seven values alone, with their defaults: what a run and its file-upgrade objects hold.
struct tagCONNTIMEOUTS
{
    static constexpr int kDefFtpRetry = 2, kDefFtpTimeout = 3, kDefTelnetRetry = 1, kDefTelnetTimeout = 6,
                         kDefUdpRetry = 1, kDefUdpTimeout = 4, kDefFtpPassiveMode = 0;

    int m_nFtpRetry = kDefFtpRetry;
    int m_nFtpTimeout = kDefFtpTimeout;
    int m_nTelnetRetry = kDefTelnetRetry;
    int m_nTelnetTimeout = kDefTelnetTimeout;
    int m_nUdpRetry = kDefUdpRetry;
    int m_nUdpTimeout = kDefUdpTimeout;
    int m_nFtpPassiveMode = kDefFtpPassiveMode;
};

class CConnTimeoutsStore : public tagCONNTIMEOUTS
{
public:
    CConnTimeoutsStore() = default;
    virtual ~CConnTimeoutsStore() = default;

    void SetDefaults();
    // Reads the values; a new key gets the seven defaults written, a missing value keeps its default.
    void Load();
    void Save();
    // The copy a run takes when it starts.
    tagCONNTIMEOUTS Values() const { return *this; }
};

extern CConnTimeoutsStore* theTimeouts;

// The store's values (the defaults without a store), taken on the window's thread.
inline tagCONNTIMEOUTS CurrentTimeouts()
{
    return theTimeouts ? theTimeouts->Values() : tagCONNTIMEOUTS{};
}
