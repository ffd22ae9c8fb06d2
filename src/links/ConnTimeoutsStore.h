#pragma once
// The links' time-outs (seconds), retries and FTP passive mode, kept in the settings file.
class CConnTimeoutsStore
{
public:
    CConnTimeoutsStore() { SetDefaults(); }
    virtual ~CConnTimeoutsStore() = default;

    void SetDefaults();
    // Reads the values; a new key gets the seven defaults written, a missing value keeps its default.
    void Load();
    void Save();

    int m_nFtpRetry;
    int m_nFtpTimeout;
    int m_nTelnetRetry;
    int m_nTelnetTimeout;
    int m_nUdpRetry;
    int m_nUdpTimeout;
    int m_nFtpPassiveMode;

    static constexpr int kDefFtpRetry = 2, kDefFtpTimeout = 3, kDefTelnetRetry = 1, kDefTelnetTimeout = 6,
                         kDefUdpRetry = 1, kDefUdpTimeout = 4, kDefFtpPassiveMode = 0;
};

extern CConnTimeoutsStore* theTimeouts;
