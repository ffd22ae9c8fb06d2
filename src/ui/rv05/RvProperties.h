#pragma once
// "RV05 properties": the modal sheet for one found converter. Preparation pings it, reads it again
// when the search could not, logs in and reads its application configuration (on a worker, the
// windows stay alive), then adds the Network page and, for a converter that answered, the Software,
// Hardware, System, Service and Application pages. The NECI connection lives in the record; the
// caller reads the record's changed flag after.
#include <QDialog>
#include <QString>
#include <vector>

class CCtrlInfoLog;
class CPpageRvHard;
class CPpageRvNet;
class CPpageRvService;
class CPpageRvSoft;
class CPpageRvSystem;
class CPpageRvUser;
class CRv05FoundInfo;
class CRvPage;
class CTabCtrlSSL;

class CRvProperties : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kPingTimeoutMs = 2000;
    CRvProperties(const QString& caption, QWidget* parent, int firstPage = 0);
    ~CRvProperties() override;

    // Pings, logs in and reads, then builds the pages. reachable < 0: ask the ping; 0 or 1: as given.
    void Prepare(CRv05FoundInfo* record, int reachable = -1);
    bool IsReachable() const { return m_reachable; }
    int PageCount() const;
    CRvPage* Page(int index) const;
    CTabCtrlSSL* Pages() const { return m_tabs; }
    void ShowHelp();

    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AddPage(CRvPage* page);

    CRv05FoundInfo* m_record = nullptr;
    bool m_reachable = false;
    int m_firstPage;
    CTabCtrlSSL* m_tabs;
    CPpageRvNet* m_net;
    CPpageRvSoft* m_soft;
    CPpageRvHard* m_hard;
    CPpageRvSystem* m_system;
    CPpageRvService* m_service;
    CPpageRvUser* m_user;
    std::vector<CRvPage*> m_shown;
};

// The main window's double-click on an RV05 converter: the sheet titled "RV05 properties" over
// parent for a copy of the record, run modally. Answers true when the sheet changed the converter
// (the window searches again); the copy with the sheet's outcome goes to `after` when given.
bool OpenRv05Properties(QWidget* parent, const CRv05FoundInfo& record, CRv05FoundInfo* after = nullptr);
