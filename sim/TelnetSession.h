// The adapter's telnet shell: no option negotiation (option bytes a client sends are dropped),
// a login checked against a:\chip.ini as read at the last start, the console focus with its
// focus key, and a small DOS-like shell on the adapter's drives.
#pragma once

#include "Drives.h"
#include "SessionIo.h"

#include <string>

namespace kxsim {

class CTelnetSession {
public:
    CTelnetSession(CFleet& fleet, CDevice& device, CFd fd);
    void Run();

private:
    enum class EState { User, Password, Application, Shell, Closed };

    void OnByte(unsigned char c);
    void OnLine(const std::string& line);
    void Execute(const std::string& line);
    std::string Prompt() const;
    void Out(const std::string& text);
    bool Resolve(const std::string& arg, std::string& host, SAdapterPath* path = nullptr);
    std::string Dir(const std::string& arg);
    std::string Type(const std::string& arg);
    std::string Copy(const std::string& from, const std::string& to);

    CSessionIo m_io;
    EState m_state = EState::User;
    std::string m_line;
    std::string m_user;
    int m_failures = 0;
    bool m_lastCr = false;
    bool m_swallowLineEnd = false;
    int m_iac = 0; // telnet command bytes still to drop
    bool m_inSub = false;
    bool m_reboot = false;
    SAdapterPath m_cwd;
};

} // namespace kxsim
