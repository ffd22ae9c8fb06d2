#pragma once
// A socket of the test's own on 127.0.0.1 at a free port, playing the peer of a link: over TCP a
// listener that takes one connection at a time (or, never accepting, a port that takes
// connections and says nothing); over UDP a socket that answers the sender of the last datagram.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

class LoopbackListener
{
public:
    enum class Kind { Tcp, Udp };
    using Clock = std::chrono::steady_clock;
    // What one read of the connection returned, and when.
    using Pieces = std::vector<std::pair<std::string, Clock::time_point>>;

    explicit LoopbackListener(Kind kind = Kind::Tcp);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool Ok() const { return m_port != 0; }
    uint16_t Port() const { return m_port; }

    // TCP. Takes the next connection (timeoutMs at most); the one before is closed.
    bool Accept(int timeoutMs = 20000);
    // Sends all of s on the connection; a short send fails the test.
    void Write(const std::string& s);
    // Reads exactly n bytes (timeoutMs at most), noting when each read returned.
    std::string Read(size_t n, Pieces* pieces = nullptr, int timeoutMs = 20000);
    // Whatever is waiting now, without blocking.
    std::string Pending();
    void Hangup();

    // UDP. The next datagram (timeoutMs at most); remembers its sender for Reply.
    bool Next(std::string& data, int timeoutMs = 20000);
    void Reply(const std::string& data);
    const sockaddr_in& From() const { return m_from; }

private:
    int m_fd = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
    sockaddr_in m_from{};
};

} // namespace testenv
