// One simulated adapter: what it is (fixed at start), its drives, and what its firmware read from
// a:\chip.ini at its last start (network and telnet settings). Thread-safe: the locator, the TCP
// sessions and a reboot reach it from different threads.
#pragma once

#include "Drives.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kxsim {

enum class EKind { Kx16, Kx160, Kx12 };

struct SIdentity {
    EKind kind = EKind::Kx16;
    std::string kindName;       // "kx16", "kx160", "kx12": the word of the device line
    int index = 0;              // place in the fleet, from 0
    std::string serial;         // hexadecimal digits, upper case, first digit not 0
    std::string mac;            // 12 hexadecimal digits
    std::string name;           // adapter name, no blanks
    std::string rtosVersion;
    std::string model;
    std::string bootLoader;
    std::string hwRevision;
    std::string identification;
    std::string target;         // chip type: "SC12-..." or "SC143-..."
    std::string folder;         // <state>/<serial>
};

struct SNetConfig {
    uint32_t ip = 0; // host order
    uint32_t netmask = 0xFF000000;
    uint32_t gateway = 0x7F000001;
    int dhcp = 0;
};

struct STelnetConfig {
    bool enabled = true;
    std::string user;
    std::string password;
    bool focusShell = true; // false: the console belongs to the application until the focus key
    int focusKey = 0;
};

class CDevice {
public:
    CDevice(SIdentity id, const SNetConfig& net, std::string defaultLogin);

    const SIdentity& Id() const { return m_id; }
    const CDrives& Drives() const { return m_drives; }

    // Makes the drives and writes a:\chip.ini from the template text with this adapter's [IP].
    bool Install(const std::string& chipIniTemplate, std::string& error);
    // Host path of a:\chip.ini (found without case).
    std::string ChipIniPath() const;
    // Reads a:\chip.ini as the firmware does when it starts. Answers the address the adapter now has.
    uint32_t Boot();
    // The locator's address change: taken at once and written into a:\chip.ini.
    void ApplyAddressChange(const SNetConfig& net);

    SNetConfig Net() const;
    STelnetConfig Telnet() const;
    // Address the adapter's servers are bound to (differs from Net().ip after a change to a
    // non-loopback address or to an address another adapter holds).
    uint32_t BindIp() const { return m_bindIp.load(); }
    void SetBindIp(uint32_t ip) { m_bindIp.store(ip); }

    // Raised by every reboot; a session started under an older value ends.
    unsigned Generation() const { return m_generation.load(); }
    void NextGeneration() { m_generation.fetch_add(1); }
    bool Booting() const { return m_booting.load(); }
    void SetBooting(bool b) { m_booting.store(b); }

    // The locator reply datagram (part A, and part B when extended).
    // rtos: the version reported instead of the adapter's own (empty: its own).
    std::string LocatorReply(bool extended, const std::string& rtos = "") const;
    // Output of the shell's "ver".
    std::string VerText() const;

private:
    const SIdentity m_id;
    const CDrives m_drives;
    const std::string m_defaultLogin;
    mutable std::mutex m_lock;
    SNetConfig m_net;
    STelnetConfig m_telnet;
    std::atomic<uint32_t> m_bindIp;
    std::atomic<unsigned> m_generation{0};
    std::atomic<bool> m_booting{false};
};

} // namespace kxsim
