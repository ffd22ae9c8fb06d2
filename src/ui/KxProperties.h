#pragma once
// The property sheet of one found KX16 or KX160 adapter: "Network" (written with the locator's
// address-change datagram) and, when the locator's reply carried it, "Information". Everything it
// shows comes from the found-adapter record; it reads nothing from the adapter.
#include "PpageKxNet.h"
#include "PpageKxSystem.h"

#include <QDialog>

class QTabWidget;

class CKxProperties : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char* kTabsId = "tabs";
    static constexpr const char* kOkId = "1";
    static constexpr const char* kCancelId = "2";
    static constexpr const char* kHelpId = "9";

    CKxProperties(const QString& caption, QWidget* parent, int firstPage, bool hasInformation);

    CPpageKxNet& NetPage() { return m_net; }
    CPpageKxSystem& SystemPage() { return m_system; }
    bool HasInformationPage() const { return m_hasInformation; }
    QTabWidget* Tabs() const { return m_tabs; }
    // The sheet's start (its title by the chip), then modal.
    int Run();
    void Prepare();
    // The help context of the active page (0 for none).
    int HelpContext() const;
    void OnHelp();

public slots:
    void accept() override;

private:
    // Members: each page leaves its tab as it is destroyed, before the sheet's children go.
    CPpageKxNet m_net;
    CPpageKxSystem m_system;
    bool m_hasInformation;
    int m_firstPage;
    QTabWidget* m_tabs;
};
