// The RV05 boot loader on a pseudo-terminal: one-character commands answered with text, a BIOS
// image received by XMODEM (1K or 128-byte blocks, CRC) and kept in the state folder, and the
// faults that tests ask for (answers in pieces, long waits, garbage, floods, silence, cancel,
// a line that goes away).
#pragma once

#include "Net.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kxsim {

struct SBootOptions {
    bool enabled = false;
    std::string fault;  // "", pieces, wait-set, fail, garbage, flood, silent, cancel, vanish, slow
    long faultAt = 0;   // silent, cancel, vanish: after this many bytes of the image arrived
    int waitSetMs = 8000; // wait-set: from "wait set" to "OK"
};

// Answers 0 when the option is not the boot loader's, 1 when taken, -1 for a bad value.
int ParseBootOption(const std::string& name, const std::string& value, SBootOptions& options);
extern const char* const kBootUsage;

class CBootLoader {
public:
    using Announce = std::function<void(const std::string&)>;
    CBootLoader(const SBootOptions& options, const std::string& folder, Announce announce);
    ~CBootLoader();
    CBootLoader(const CBootLoader&) = delete;
    CBootLoader& operator=(const CBootLoader&) = delete;

    bool Create(std::string& error);
    bool Start(std::string& error);
    void Stop();
    // "bootloader <slave path> RV05BOOT dir=<folder>"
    std::string DeviceLine() const;

private:
    enum class Mode { Command, Receiving, Silent, Gone };
    struct SOut {
        int64_t dueMs;
        std::string bytes;
    };

    void Run();
    void OnInput(const uint8_t* data, size_t n);
    void OnCommand(uint8_t c);
    void OnXmodemByte(uint8_t b);
    void OnFrame();
    void OnTick(int64_t now);
    void EndTransfer();
    void BackToCommands(const std::string& why);
    // Queues text after delayMs, in pieces when that fault is on; answers the time it ends.
    int64_t Say(const std::string& text, int64_t delayMs = 0);
    void Emit(const std::string& bytes);
    void Vanish();
    void SaveImage();

    SBootOptions m_options;
    std::string m_folder;
    Announce m_announce;
    CFd m_master, m_keepSlave, m_stop[2];
    std::string m_slavePath;
    std::thread m_thread;
    std::atomic<bool> m_running{false};

    Mode m_mode = Mode::Command;
    std::vector<SOut> m_out;
    bool m_afterI = false;
    bool m_flooding = false;
    int64_t m_nextFloodMs = 0;
    // The XMODEM receive.
    std::vector<uint8_t> m_frame;
    size_t m_frameLength = 0;
    uint8_t m_expected = 1;
    int m_requests = 0;
    int m_naks = 0;
    int64_t m_lastHeardMs = 0;
    int64_t m_nextRequestMs = 0;
    bool m_gotBlock = false;
    bool m_lastCan = false;
    std::vector<uint8_t> m_image;
    std::vector<uint8_t> m_lastBlock;
    uint32_t m_rng = 12345;
};

} // namespace kxsim
