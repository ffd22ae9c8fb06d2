#pragma once
// A real FTP server (pyftpdlib under /usr/bin/python3) on 127.0.0.1 and a free port, with a root
// folder of the test's own. It logs every command it receives, so a test can check the wire.
#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

class FtpServerProcess
{
public:
    FtpServerProcess() = default;
    ~FtpServerProcess();
    FtpServerProcess(const FtpServerProcess&) = delete;
    FtpServerProcess& operator=(const FtpServerProcess&) = delete;

    // Starts the server on `root` with one user of full rights and waits for it to listen.
    // False (with Error()) when it did not come up within 30 s.
    bool Start(const std::string& root, const std::string& user = "ftp", const std::string& password = "wvk");
    // Downloads sent at most this fast (bytes per second) by servers started after the call.
    void SetSendLimit(int bytesPerSecond) { m_sendLimit = bytesPerSecond; }
    // Renaming of servers started after the call: "full" (the default); "none", RNFR and RNTO unknown
    // commands; "refused", known but refused (550) as to a user without the right.
    void SetRenaming(const std::string& mode) { m_rename = mode; }
    // How servers started after the call read their files back, the files stored as sent: "true"
    // (the default); "list-size", each file listed one byte longer; "retr-bytes", a download gives
    // the file with its first byte changed; "retr-long", the file and a byte more; "dos", the
    // listing in the DOS form.
    void SetReading(const std::string& how) { m_reading = how; }
    void Stop();

    int Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // The commands received so far, "<VERB> <argument>" (PASS shown as "****").
    std::vector<std::string> Commands() const;
    // Forgets the commands logged so far.
    void ClearCommands() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    int m_sendLimit = 0;
    std::string m_rename = "full";
    std::string m_reading = "true";
    std::string m_logPath;
    std::string m_error;
};

} // namespace testenv
