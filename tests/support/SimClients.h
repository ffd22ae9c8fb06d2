#pragma once
// Plain clients for tests against kxsim: a UDP probe for locator datagrams, a raw telnet
// connection, and a runner for outside programs such as curl (argument vector, no shell).
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testenv {

struct Datagram
{
    std::string from; // dotted address of the sender
    uint16_t port = 0;
    std::string data;
};

// A UDP socket bound to 127.0.0.1 (or bindAddress) on a free port, broadcasts allowed.
class UdpProbe
{
public:
    explicit UdpProbe(const std::string& bindAddress = "127.0.0.1");
    ~UdpProbe();
    UdpProbe(const UdpProbe&) = delete;
    UdpProbe& operator=(const UdpProbe&) = delete;
    bool Ok() const { return m_fd >= 0; }
    bool Send(const std::string& address, uint16_t port, const std::string& data);
    // Datagrams until count have arrived or timeoutMs passed since the call.
    std::vector<Datagram> Collect(size_t count, int timeoutMs);

private:
    int m_fd = -1;
};

// The locator reply as the wire carries it: part A, and part B when present.
struct LocatorReply
{
    bool ok = false;
    std::vector<std::string> a; // serial, DHCP, IP, netmask, gateway, name
    bool hasB = false;
    char bLead = 0;
    std::vector<std::string> b; // RTOS, model, boot loader, hw revision, identification, interface, -, MAC, target
};
LocatorReply ParseLocatorReply(const std::string& datagram);

// A TCP connection that reads what the peer sends, as text.
class TcpText
{
public:
    TcpText() = default;
    ~TcpText();
    TcpText(const TcpText&) = delete;
    TcpText& operator=(const TcpText&) = delete;
    // 0 when connected, else the errno of the failed connect.
    int Connect(const std::string& address, uint16_t port, int timeoutMs = 10000);
    bool Send(const std::string& data);
    // Ends the sending side and keeps reading: the peer reads that end, and what it says before it
    // closes in turn still arrives.
    bool EndSending();
    // Reads until the received text (since the last Take) contains what, or the time-out.
    bool WaitFor(const std::string& what, int timeoutMs = 10000);
    // Reads until the peer closes or the time-out; true when it closed.
    bool WaitClosed(int timeoutMs = 10000);
    // Answers the text received since the last Take and forgets it.
    std::string Take();
    const std::string& Received() const { return m_text; }
    void Close();

private:
    enum class ERead { More, Closed, TimedOut };
    // One read of what came, waiting until endMs at most; TimedOut also when not connected.
    ERead ReadSome(int64_t endMs);

    int m_fd = -1;
    std::string m_text;
};

struct CommandResult
{
    int status = -1; // exit status, -1 when it did not end normally
    std::string out;
    std::string err;
};
// Runs a program (PATH lookup) with an argument vector and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "");

} // namespace testenv
