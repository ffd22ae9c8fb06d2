#pragma once
// "Serial": the settings of the converter's two serial ports ("device link", "local link"), the
// packet and character timeouts, and the packet filter (ignored-packet templates and delay).
#include "controls/TabPageSSL.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/RvUserConfig.h"

#include <array>
#include <cstdint>
#include <functional>

class CRvIntField;
class QComboBox;
class QGroupBox;
class QPushButton;

class CTabPageSerProto : public CTabPageSSL
{
    Q_OBJECT
public:
    // Single bits, so one byte can hold several changes: baud rate and parity together give 1 | 16
    // = 17.
    enum : uint8_t { ChangeBaud = 1, ChangeStop = 2, ChangeData = 4, ChangeFlow = 8, ChangeParity = 16 };
    using Filter = std::array<uint8_t, CRvUserConfig::kFilterDataSize>;
    static constexpr uint32_t kBauds[] = {50, 75, 110, 134, 150, 300, 600, 1200, 1800, 2400, 4800, 7200, 9600,
                                          19200, 38400, 57600, 115200, 230400};
    // The rate OnCombo stores when the combo index lies outside kBauds.
    static constexpr uint32_t kBaudBeyondList = 2400;

    explicit CTabPageSerProto(QWidget* parent = nullptr);
    void Load(const tagRVPORTSETTINGS& port1, const tagRVPORTSETTINGS& port2, uint32_t charTimeout,
              uint32_t packetTimeout, const uint8_t* filter, int version);
    bool Collect();
    // Changed ports, timeouts and filter against the saved block.
    bool Differs(const uint8_t* saved) const;
    void ClearChanges() { m_changes[0] = m_changes[1] = 0; }
    void ClearChanges(int index) { m_changes[size_t(index)] = 0; }
    void SetTemplatesHandler(std::function<void()> f) { m_onTemplates = std::move(f); }
    void SetIgnoredTable(const uint8_t* table);

    // index must be 0 or 1; it is not checked.
    const tagRVPORTSETTINGS& Port(int index) const { return m_ports[size_t(index)]; }
    uint8_t Changes(int index) const { return m_changes[size_t(index)]; }
    uint32_t CharTimeout() const { return m_charTimeout; }
    uint32_t PacketTimeout() const { return m_packetTimeout; }
    const Filter& GetFilter() const { return m_filter; }

    static int BaudEntry(uint32_t rate);
    static int ParityEntry(uint8_t code);
    static uint8_t ParityCode(int entry);

private:
    void ShowPort();
    void OnCombo(uint8_t flag);

    tagRVPORTSETTINGS m_ports[2]{};
    uint8_t m_changes[2] = {};
    uint32_t m_charTimeout = 0, m_packetTimeout = 0;
    Filter m_filter{};
    int m_version = 0;
    // The port whose values the combos show. OnCombo writes to this one, and ShowPort alone
    // changes it.
    int m_shownPort = 0;
    bool m_loading = false;
    std::function<void()> m_onTemplates;
    QComboBox* m_port;
    QComboBox* m_baud;
    QComboBox* m_parity;
    QComboBox* m_data;
    QComboBox* m_stop;
    QComboBox* m_flow;
    CRvIntField* m_packet;
    CRvIntField* m_char;
    QGroupBox* m_filterGroup;
    CRvIntField* m_delay;
    QPushButton* m_templates;
};
