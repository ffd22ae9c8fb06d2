/*
 * Answers a host's requests without a user: texts go to standard output, and replies come from
 * public fields the caller fills beforehand. Prints share one mutex and are flushed, so lines from
 * several threads stay whole; found adapters are passed on to m_found outside that mutex.
 */
#include "cli/ConsoleHost.h"

#include "cli/PasswordOption.h"
#include "discovery/BaseFoundInfo.h"

#include <cstdio>

int CConsoleHost::MessageBox(const std::string& text, const std::string& title, unsigned type)
{
    std::lock_guard<std::mutex> g(m_out);
    std::printf("[%s] %s\n", title.c_str(), text.c_str());
    std::fflush(stdout);
    // The low four bits name the button set. Cancel is never answered, even where it is offered.
    unsigned buttons = type & 0xF;
    if (buttons == HB_YESNO || buttons == HB_YESNOCANCEL) return m_answerYes ? HB_IDYES : HB_IDNO;
    return HB_IDOK;
}

void CConsoleHost::ShowWaitNote(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_out);
    std::printf("... %s\n", text.c_str());
    std::fflush(stdout);
}

int CConsoleHost::AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                                  std::string& gateway, int& dhcp)
{
    // Only bit 0 of mode lets m_serial through; netmask, gateway and dhcp stay as they came.
    serial = (mode & 1) ? m_serial : std::string();
    std::lock_guard<std::mutex> g(m_out);
    std::printf("Serial number requested for %s: %s\n", address.c_str(),
                serial.empty() ? "unknown" : serial.c_str());
    std::fflush(stdout);
    return 0;
}

CConsoleHost::~CConsoleHost()
{
    WipePassword(m_password);
}

bool CConsoleHost::AskPassword(std::string& password)
{
    if (!m_hasPassword) return false;
    // Hands out at most the first 15 characters.
    password = m_password.substr(0, 15);
    return true;
}

void CConsoleHost::ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace)
{
    m_found.Report(std::move(record), replace);
}

int CConsoleHost::GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway,
                                     int& dhcp)
{
    return m_found.GetNet(serial, netmask, gateway, dhcp);
}
