#pragma once
// Finds KX16 and KX160 adapters: a hello to UDP port 8001 every 5 seconds, the adapters' text replies
// turned into records for the found list. Also sends the one-datagram address change.
// All calls come from one thread (the window's); the link's worker does the socket work.
#include "links/GenConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CLocatorLink;

class CKx16Locator
{
public:
    static constexpr int kPort = 8001;
    static constexpr int kLinkTimeout = 5;          // seconds
    static constexpr int kHelloIntervalMs = 5000;
    static constexpr int kReplySize = 255;
    // One Poll handles at most this many replies, so that the window stays responsive.
    static constexpr int kMaxRepliesPerPoll = 4096;

    CKx16Locator();
    virtual ~CKx16Locator();
    CKx16Locator(const CKx16Locator&) = delete;
    CKx16Locator& operator=(const CKx16Locator&) = delete;

    // Opens the link to the address (normally a broadcast address), logs and sends the first hello.
    // -1 when the link could not be set up or the hello not sent; 0 otherwise.
    int Start(const char* address);
    // A search of a routed network, for adapters behind a router: one hello to each of count
    // addresses from first on (host order), at most perSecond a second, instead of the broadcast
    // and its hello every 5 seconds; label names the range in the log. A reply counts only when it
    // comes from an address already said hello to, from the adapters' port, and then is handled as
    // in Start; the search listens until it is stopped. -1 when the link could not be set up or the
    // first hello not sent.
    int StartRange(uint32_t first, uint32_t count, int perSecond, const char* label);
    // As StartRange, to each listed address (host order) in the list's order.
    int StartList(std::vector<uint32_t> addresses, int perSecond, const char* label);
    // Hellos of a range search not sent yet (0 in a broadcast search).
    uint32_t RangeLeft() const { return m_range.active ? uint32_t(m_range.addresses.size() - m_range.next) : 0; }
    static constexpr int kMaxRangeRate = 5000;  // hellos a second
    // One step of the search (every 200 ms while searching): every reply that has arrived since the
    // last step is handled, and a new hello goes out every 5 seconds.
    int Poll();
    // Ends the search and closes the link.
    void Stop();
    // Sends the address change for the adapter with that serial number once: 0 sent, -1 not.
    int SendIpConfig(const char* address, const char* serial, const char* ip, const char* netmask,
                     const char* gateway, int dhcp);

    bool IsSearching() const { return m_searching != 0; }
    // "SC12" for KX16 adapters, "SC143" for the KX160 family; empty lists nothing.
    void SetChipFilter(const char* filter) { m_chipFilter = filter ? filter : ""; }
    const std::string& GetChipFilter() const { return m_chipFilter; }
    // Also list adapters whose reply has no extended part (no chip, no versions), which the chip
    // filter cannot judge: for a caller that says so rather than leave them out.
    void SetListUnnamedChips(bool on) { m_listUnnamed = on; }
    int GetHelloCount() const { return m_helloCount; }
    // The adapters' port (8001); set before Start.
    void SetPort(int port) { m_port = port; }
    int GetPort() const { return m_port; }
    // The timer of a caller without a window: waits at most ms, and no longer than until the next
    // hello is due, for the link's pending request (a receive: the next reply) to end.
    void WaitNextStep(uint32_t ms);
    // The kernel's receive buffer of the open link, in bytes (0 when none).
    int ReceiveBufferBytes() const;

    int m_searching = 0;

protected:
    bool OpenLink(const char* address);
    int CloseLink();
    int SendHello();
    // Waits (interval > 0) until no request is pending, then copies the request block; answers its result.
    int WaitIdle(uint32_t interval);
    // Turns the reply buffer into a record and hands it to the found list when its chip matches.
    // Answers 1 when a record was handed on, else 0.
    int ParseReply();

private:
    // Breaks off the pending request and waits for its end.
    void BreakOff();
    bool HelloDue() const;
    // The hellos of the range search that are due by now.
    void SendRangeHellos();

    // The addresses of a range search and how many of them have been said hello to: read by the
    // link's worker, which judges each reply's sender before the reply ends its receive.
    class CAsked
    {
    public:
        explicit CAsked(const std::vector<uint32_t>& addresses);
        // The first count addresses of the list have been (or are being) said hello to.
        void SetSent(size_t count) { m_sent.store(count, std::memory_order_release); }
        bool WasAsked(uint32_t address) const;

    private:
        std::vector<std::pair<uint32_t, size_t>> m_byAddress;  // address, place in the list; sorted
        std::atomic<size_t> m_sent{0};
    };

    char m_reply[kReplySize] = {};
    int m_receivedCount = 0;
    int m_helloCount = 0;
    std::unique_ptr<CLocatorLink> m_link;
    std::chrono::steady_clock::time_point m_helloTime{};
    std::string m_chipFilter;
    bool m_listUnnamed = false;
    int m_port = kPort;
    tagCONNREQ m_lastReq = {};
    struct Range
    {
        bool active = false;
        std::vector<uint32_t> addresses;  // host order
        size_t next = 0;                  // the next to say hello to
        int perSecond = 0;
        std::chrono::steady_clock::time_point start{};
        std::shared_ptr<CAsked> asked;
    } m_range;
};
