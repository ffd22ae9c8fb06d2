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
    // One row per verb: whether it needs the login, and what answers it.
    struct SVerb {
        const char* name;
        bool needsLogin;
        void (CFtpSession::*handler)(const std::string& arg);
    };
    static const SVerb kVerbs[];
    static const SVerb* FindVerb(const std::string& verb);

    void Reply(const std::string& text); // one or more lines, each ended here with CRLF
    void Command(const std::string& verb, const std::string& arg);
    void Journal(const std::string& verb, const std::string& arg) const;
    bool ResolveArg(const std::string& arg, std::string& host, SAdapterPath* path = nullptr);
    // Data connection for the next transfer; invalid after "425" was answered.
    CFd OpenData();
    void Retr(const std::string& arg);
    void Stor(const std::string& arg, bool append);
    void List(const std::string& arg, bool namesOnly);
    void Pasv(bool extended);
    void Port(const std::string& arg, bool extended);

    // The verbs' handlers.
    void OnUser(const std::string& arg);
    void OnPass(const std::string& arg);
    void OnQuit(const std::string& arg);
    void OnNoop(const std::string& arg);
    void OnFeat(const std::string& arg);
    void OnSyst(const std::string& arg);
    void OnPwd(const std::string& arg);
    void OnCwd(const std::string& arg);
    void OnCdup(const std::string& arg);
    void OnMkd(const std::string& arg);
    void OnRmd(const std::string& arg);
    void OnDele(const std::string& arg);
    void OnRnfr(const std::string& arg);
    void OnRnto(const std::string& arg);
    void OnSize(const std::string& arg);
    void OnMdtm(const std::string& arg);
    void OnType(const std::string& arg);
    void OnMode(const std::string& arg);
    void OnStru(const std::string& arg);
    void OnOpts(const std::string& arg);
    void OnAllo(const std::string& arg);
    void OnRest(const std::string& arg);
    void OnPasv(const std::string& arg);
    void OnEpsv(const std::string& arg);
    void OnPort(const std::string& arg);
    void OnEprt(const std::string& arg);
    void OnRetr(const std::string& arg);
    void OnStor(const std::string& arg);
    void OnAppe(const std::string& arg);
    void OnList(const std::string& arg);
    void OnNlst(const std::string& arg);
    void OnAbor(const std::string& arg);
    void OnStat(const std::string& arg);
    void OnHelp(const std::string& arg);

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
