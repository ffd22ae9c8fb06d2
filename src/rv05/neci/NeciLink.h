#pragma once
// One converter's end of the protocol: a UDP socket of its own, requests sent again after a silent
// wait, and only the answer that matches the request taken (from that converter's address and port).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <netinet/in.h>

class CNeciLink
{
public:
    CNeciLink() = default;
    ~CNeciLink();
    CNeciLink(const CNeciLink&) = delete;
    CNeciLink& operator=(const CNeciLink&) = delete;

    // address in network byte order; false when no socket could be had.
    bool Open(uint32_t address, int port, int answerTimeoutMs, int tries);
    void Close();
    // Sends one request and waits for its answer: the answer's status (1 with the payload), -2 when
    // none came, -3 when the request could not be sent.
    int Call(uint8_t op, uint32_t session, const uint8_t* payload, size_t length, std::vector<uint8_t>& answer);

private:
    // Waits for the answer until deadlineMs: 1 taken, 0 time-out, -1 socket error.
    int Receive(uint8_t op, uint32_t seq, uint32_t session, int64_t deadlineMs, int& status,
                std::vector<uint8_t>& answer);

    int m_fd = -1;
    sockaddr_in m_to{};
    uint32_t m_seq = 0;
    int m_timeoutMs = 500;
    int m_tries = 3;
};
