#pragma once
// A pseudo-terminal pair for serial tests: the master end for a peer program or the test itself,
// the slave's path for the program's serial port; both ends raw. A peer program (lrzsz) talks to
// the master through pipes and a relay thread: both ends of a pair share one terminal setting,
// and a peer that restores its terminal at exit would otherwise flush what it just sent us.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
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
    // Called on the relay thread each time the peer's bytes arrive, before they are passed on (set
    // before StartPeer): the program's side is then waiting for them, so what it shows is settled.
    void BeforeEachAnswer(std::function<void()> hook) { m_beforeAnswer = std::move(hook); }
    // Waits for the peer's end; its exit status (-1 after a signal or when none ran).
    int WaitPeer();
    // Everything the peer wrote on its standard error (after WaitPeer).
    const std::string& PeerErrors() const { return m_errors; }
    // When the relay passed the first and the last byte to the peer, and the last byte from it
    // (steady clock, nanoseconds; 0 when none): the span of a transfer without the peer's waits.
    int64_t FirstToPeerNs() const { return m_firstToPeer.load(); }
    int64_t LastToPeerNs() const { return m_lastToPeer.load(); }
    int64_t LastFromPeerNs() const { return m_lastFromPeer.load(); }

private:
    int m_master = -1;
    int m_keepSlave = -1;  // keeps the pair alive while the port is closed and opened again
    std::string m_slavePath;
    pid_t m_peer = -1;
    int m_errPipe = -1;
    std::string m_errors;
    std::function<void()> m_beforeAnswer;
    std::thread m_relay;
    int m_relayStop[2] = {-1, -1};
    std::atomic<int64_t> m_firstToPeer{0}, m_lastToPeer{0}, m_lastFromPeer{0};
};

} // namespace testenv
