// One simulated RV05 converter: its identity, the settings it keeps in <state>/<serial>/rv05.ini,
// its user configuration block and firmware, its sessions, and the answer to every request of the
// converter protocol (docs/neci-protocol.md). Thread-safe; the RV05 server thread calls it.
#pragma once

#include "Rv05Options.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kxsim {

struct SRv05Identity {
    std::string serial;    // the MAC's last five bytes, 10 hexadecimal digits
    uint8_t mac[6] = {};
    uint16_t model = 0xC119;
    uint32_t bindIp = 0;   // host order: where it listens and answers from
    std::string folder;    // <state>/<serial>
    bool unlisted = false;
};

class CRv05Converter {
public:
    using Key = std::array<uint8_t, 32>;
    using Nonce = std::array<uint8_t, 16>;

    CRv05Converter(SRv05Identity id, const SRv05Options& options);

    const SRv05Identity& Id() const { return m_id; }
    // Makes the folder and reads the state kept there (a first start writes the factory state).
    bool Install(std::string& error);

    // The answer datagram to one request from sender (an endpoint text), or empty for none.
    // now in ms; events receives lines to announce.
    std::vector<uint8_t> Handle(const uint8_t* data, size_t size, const std::string& sender, int64_t now,
                                const SRv05Faults& faults, std::vector<std::string>& events);
    // Restart bookkeeping: true while it restarts; ends the restart when its time has come.
    bool Booting(int64_t now, std::vector<std::string>& events);
    // Time at which the restart ends (0 when none runs).
    int64_t BootEnd() const;

    static Key KeyOf(const std::string& password);

private:
    struct SSession {
        uint32_t token = 0;
        bool loggedIn = false;
        bool challenge = false;
        Nonce pn{}, cn{};
        Key key{}; // the key in force at this session's login
        // The load in progress.
        int target = 0;
        uint32_t size = 0, crc = 0, next = 0;
        std::vector<uint8_t> data;
        int state = 0;  // 0 none, 1 programming, 2 done, 3 failed
        int64_t programStart = 0, programMs = 0;
        int64_t lastUse = 0;
    };
    struct SCached {
        uint32_t seq;
        std::vector<uint8_t> answer;
    };

    // One request of a session: what its opcode's handler is given.
    struct SRequest {
        uint8_t op;
        uint32_t token;
        const uint8_t* p;
        size_t n;
        int64_t now;
        SSession& session;
        std::vector<std::string>& events;
    };
    struct SHandler {
        uint8_t op;
        std::vector<uint8_t> (CRv05Converter::*handle)(SRequest&);
    };
    static const SHandler kHandlers[];

    // Search and attach need no session; every other opcode goes to its handler with its session.
    std::vector<uint8_t> Execute(uint8_t op, uint32_t session, const uint8_t* p, size_t n, int64_t now,
                                 std::vector<std::string>& events);
    std::vector<uint8_t> OnDetach(SRequest& r);
    std::vector<uint8_t> OnChallenge(SRequest& r);
    std::vector<uint8_t> OnLogin(SRequest& r);
    std::vector<uint8_t> OnLogout(SRequest& r);
    std::vector<uint8_t> OnKernel(SRequest& r);
    std::vector<uint8_t> OnIfConfig(SRequest& r);
    std::vector<uint8_t> OnNet(SRequest& r);
    std::vector<uint8_t> OnGetName(SRequest& r);
    std::vector<uint8_t> OnSetName(SRequest& r);
    std::vector<uint8_t> OnApInfo(SRequest& r);
    std::vector<uint8_t> OnEnvMode(SRequest& r);
    std::vector<uint8_t> OnApStatus(SRequest& r);
    std::vector<uint8_t> OnSerial(SRequest& r);
    std::vector<uint8_t> OnReadConfig(SRequest& r);
    std::vector<uint8_t> OnLoadBegin(SRequest& r);
    std::vector<uint8_t> OnLoadBlock(SRequest& r);
    std::vector<uint8_t> OnLoadEnd(SRequest& r);
    std::vector<uint8_t> OnLoadStatus(SRequest& r);
    std::vector<uint8_t> OnSetPassword(SRequest& r);
    std::vector<uint8_t> OnLocate(SRequest& r);
    std::vector<uint8_t> OnSdkFlag(SRequest& r);
    std::vector<uint8_t> OnSaveRestart(SRequest& r);

    std::vector<uint8_t> Entry() const;
    void Save() const;
    void Load();
    // How many configuration bytes the application keeps (its READCONFIG and LOADBEGIN size).
    size_t HeldConfigSize() const;
    void FinishProgram(SSession& s, int64_t now, std::vector<std::string>& events);

    const SRv05Identity m_id;
    const SRv05Options m_options;
    mutable std::mutex m_lock;
    // Kept settings.
    std::string m_name;
    Key m_key{};
    uint32_t m_ip = 0, m_netmask = 0, m_gateway = 0; // network byte order values as on the wire
    uint32_t m_ipMode = 0;
    uint32_t m_baud[2] = {9600, 9600};
    uint8_t m_mode[2] = {3, 3}, m_flow[2] = {0, 0};
    uint32_t m_firmwareVersion = 0x00030005;
    uint32_t m_sdkFlag = 1;
    std::vector<uint8_t> m_config; // 7919 bytes as the application keeps them
    std::vector<uint8_t> m_factoryConfig;
    bool m_locating = false;
    SRv05Faults m_faults; // of the request being handled
    // Run state.
    std::map<uint32_t, SSession> m_sessions;
    std::map<std::string, SCached> m_cache; // by session token or sender
    int64_t m_bootEnd = 0;
    bool m_restartAfterAnswer = false; // new firmware: restart once its last status is answered
    uint32_t m_seed;
};

} // namespace kxsim
