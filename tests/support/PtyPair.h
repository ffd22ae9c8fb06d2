#pragma once
// A pseudo-terminal pair for serial tests: the master end for a peer program or the test itself,
// the slave's path for the program's serial port; both ends raw. A peer program (lrzsz) talks to
// the master through pipes and a relay thread: both ends of a pair share one terminal setting,
// and a peer that restores its terminal at exit would otherwise flush what it just sent us.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0; }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Starts argv (looked up in PATH) with its standard input and output relayed to the master,
    // its standard error into a pipe; false when it could not start.
    bool StartPeer(const std::vector<std::string>& argv, const std::string& workDir = "");
    // Waits for the peer's end; its exit status (-1 after a signal or when none ran).
    int WaitPeer();
    // Everything the peer wrote on its standard error (after WaitPeer).
    const std::string& PeerErrors() const { return m_errors; }

private:
    int m_master = -1;
    int m_keepSlave = -1;  // keeps the pair alive while the port is closed and opened again
    std::string m_slavePath;
    pid_t m_peer = -1;
    int m_errPipe = -1;
    std::string m_errors;
    std::thread m_relay;
    int m_relayStop[2] = {-1, -1};
};

} // namespace testenv
