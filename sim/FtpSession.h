// The adapter's FTP server: one control connection, passive (PASV/EPSV) or active (PORT/EPRT)
// data connections, files moved byte for byte whatever TYPE says, paths confined to the
// adapter's drives.
#pragma once

#include "Drives.h"
#include "Net.h"
#include "SessionIo.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace kxsim {

class CFtpSession {
public:
    CFtpSession(CFleet& fleet, CDevice& device, CFd fd);
    void Run();

private:
    void Reply(const std::string& text); // one or more lines, each ended here with CRLF
    void Command(const std::string& verb, const std::string& arg);
    bool ResolveArg(const std::string& arg, std::string& host, SAdapterPath* path = nullptr);
    // Data connection for the next transfer; invalid after "425" was answered.
    CFd OpenData();
    void Retr(const std::string& arg);
    void Stor(const std::string& arg, bool append);
    void List(const std::string& arg, bool namesOnly);
    void Pasv(bool extended);
    void Port(const std::string& arg, bool extended);

    CSessionIo m_io;
    bool m_loggedIn = false;
    bool m_quit = false;
    std::string m_user;
    SAdapterPath m_cwd;
    CFd m_pasv;              // passive listener
    sockaddr_in m_active{};  // PORT/EPRT target, sin_port 0 when none
    int64_t m_rest = 0;
    std::string m_renameFrom;
    uint32_t m_localIp = 0;
    uint32_t m_peerIp = 0;
};

} // namespace kxsim
