#pragma once
// "Application": the converter application's configuration in four tabs (server, serial ports,
// events, digital inputs), written back with Write; a block of a version this program does not
// know gets the single "Config" tab and no Write. When the block, the ports or the application's
// version were not read, the page says so and offers nothing to edit or write.
#include "RvPage.h"
#include "rv05/RvUserConfig.h"

#include <array>
#include <cstdint>

class CPktTemplatesDlg;
class CTabCtrlSSL;
class CTabPageDio;
class CTabPageEvent;
class CTabPageIpProt;
class CTabPageSerProto;
class QLabel;
class QPushButton;

class CPpageRvUser : public CRvPage
{
    Q_OBJECT
public:
    enum : int { TabServer = 0, TabSerial = 1, TabEvents = 2, TabDigital = 3 };
    using Block = std::array<uint8_t, CRvUserConfig::kSize>;

    explicit CPpageRvUser(QWidget* parent = nullptr);
    ~CPpageRvUser() override;
    void Prepare(CRv05FoundInfo* record);
    QString Title() const override { return QStringLiteral("Application"); }
    int HelpContext() const override;
    bool OnKillActive() override;
    void OnOK() override;

    // 0 when the tab's input is not valid or the page is incompatible; else positive.
    int ValidateAndCompare(int tab);
    // The active tab, then every other: false (the refused tab shown) when one is not valid.
    bool ValidateEveryTab();
    // The block Write would send now.
    Block Compose() const;
    void Write();
    bool IsIncompatible() const { return m_incompatible; }
    bool IsUnread() const { return m_unread; }
    bool IsDirty() const { return m_dirty; }
    int PendingCount() const { return m_pending; }
    const Block& Saved() const { return m_saved; }
    CPktTemplatesDlg* Templates() const { return m_templates; }
    CTabCtrlSSL* Tabs() const { return m_tabs; }

private:
    void RunTemplates(int mode);

    CRv05FoundInfo* m_record = nullptr;
    Block m_saved{};
    bool m_dirty = false;
    bool m_incompatible = false;
    bool m_unread = false;
    QLabel* m_notRead;
    int m_pending = 0;
    CTabCtrlSSL* m_tabs;
    QPushButton* m_write;
    CPktTemplatesDlg* m_templates;
    CTabPageIpProt* m_server = nullptr;
    CTabPageSerProto* m_serial = nullptr;
    CTabPageEvent* m_events = nullptr;
    CTabPageDio* m_digital = nullptr;
};
