#pragma once
// The CLI's host: message boxes are printed and answered without a user (OK, or Yes to questions
// when --yes was given, else No); the serial-number request is answered from --serial.
#include "app/Host.h"
#include "discovery/FoundAdapterList.h"

#include <mutex>
#include <string>

class CConsoleHost : public IHost
{
public:
    ~CConsoleHost() override;
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override;
    void ShowWaitNote(const std::string& text) override;
    int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                        std::string& gateway, int& dhcp) override;
    bool AskPassword(std::string& password) override;
    // Found adapters go to the found list below.
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) override;
    int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway,
                           int& dhcp) override;

    CFoundAdapterList m_found;

    std::string m_serial;     // answer to the serial-number request; empty = unknown
    std::string m_password;   // answer to a password request
    bool m_hasPassword = false;
    bool m_answerYes = false;

private:
    std::mutex m_out;
};
