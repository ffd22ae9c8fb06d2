// guideshots: the pictures of the user guide, taken by the program's own windows against a simulated
// fleet. It opens the main window as the program does, does each job of the guide through the
// windows' controls (found by their ids), and saves each window or dialog in the state the guide
// describes. File questions are answered through CFileAsk; message boxes are printed and answered.
//
//   guideshots --work DIR --out DIR --kx16 N --rv05 N --com N [--jobs fleet,kx,creator,rv05,wizards,serial]
//
// DIR of --work holds kx16.kxa, rv05.kxa and the folders creator/*; the archives are named
// relative to it, as the windows then show them. --com is the [SerialPorts] number of a simulated
// boot loader. The settings file ($DRAVIST_CONFIG) is the caller's.
#include "ShotRunner.h"

#include "ArchiveCreator.h"
#include "ConnTimeoutsDlg.h"
#include "ControlIds.h"
#include "DravistDlg.h"
#include "ExSettingsDlg.h"
#include "FileAsk.h"
#include "KxProperties.h"
#include "PasswdDlg.h"
#include "SerialNumDlg.h"
#include "UiHost.h"
#include "archive/ArchiveKey.h"
#include "discovery/Rv05FoundInfo.h"
#include "controls/TabCtrlSSL.h"
#include "frontend/ProcessServices.h"
#include "rv05/RvControlIds.h"
#include "rv05/RvPaswdReset.h"
#include "rv05/RvProperties.h"
#include "rv05/RvWizardIds.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

constexpr int kFindLimitMs = 30000;
constexpr int kRunLimitMs = 240000;
constexpr int kLogSettleMs = 600;  // the log applies one line per tick: its last lines, then the picture

// Message boxes printed and answered as a user who reads them: OK, and No to a question (nothing
// is written that the guide did not ask for). Every box is kept for the steps that wait on one.
class CGuideHost : public CUiHost
{
public:
    CGuideHost() { Install(); }
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override
    {
        std::printf("guideshots: box \"%s\": %s\n", title.c_str(), text.c_str());
        std::fflush(stdout);
        std::lock_guard<std::mutex> g(m_lock);
        m_boxes.push_back(text);
        return (type & 0x0F) == HB_YESNO ? HB_IDNO : HB_IDOK;
    }
    bool Seen(const QString& part)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& b : m_boxes)
            if (QString::fromStdString(b).contains(part)) return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
};

struct Options
{
    QString work, out;
    int kx16 = 3, rv05 = 2, com = 1;
    QStringList jobs = {QStringLiteral("fleet"), QStringLiteral("kx"), QStringLiteral("creator"), QStringLiteral("rv05"),
                        QStringLiteral("wizards"), QStringLiteral("serial")};
};

bool ParseOptions(const QStringList& args, Options& o)
{
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& k = args[i];
        const QString& v = args[i + 1];
        if (k == QLatin1String("--work")) o.work = v;
        else if (k == QLatin1String("--out")) o.out = v;
        else if (k == QLatin1String("--kx16")) o.kx16 = v.toInt();
        else if (k == QLatin1String("--rv05")) o.rv05 = v.toInt();
        else if (k == QLatin1String("--com")) o.com = v.toInt();
        else if (k == QLatin1String("--jobs")) o.jobs = v.split(QLatin1Char(','));
        else return false;
    }
    return !o.work.isEmpty() && !o.out.isEmpty() && o.kx16 > 0 && o.rv05 > 0 && o.com > 0;
}

// What the steps share.
struct Session
{
    CShotRunner& run;
    CGuideHost& host;
    CDravistDlg& dlg;
    const Options& opt;
    std::deque<QString> fileAnswers;
    int settle = 0;

    template <typename T> T* Main(const char* id) { return run.Child<T>(&dlg, id); }
    int FoundRows() { return Main<QAbstractItemView>(dlgid::kFoundList)->model()->rowCount(); }
    // Records of the found list that are RV05 converters (the list is the window's own).
    int FoundConverters()
    {
        int n = 0;
        for (int i = 0; i < dlg.Found().Count(); ++i)
            dlg.Found().With(i, [&n](CBaseFoundInfo* r) { n += dynamic_cast<CRv05FoundInfo*>(r) != nullptr; });
        return n;
    }
    void Click(QObject* parent, const char* id)
    {
        if (auto* b = run.Child<QAbstractButton>(parent, id)) b->click();
    }
    // A click that opens a modal dialog: from the loop, after the step.
    void ClickLater(QObject* parent, const char* id)
    {
        if (auto* b = run.Child<QAbstractButton>(parent, id)) CShotRunner::Later([b] { b->click(); });
    }
    // "T&ools >>" pressed, then the entry chosen once the menu shows it enabled (it opens a modal
    // wizard, so the choice is made from the loop).
    void AddToolsEntry(const QString& name, const char* id)
    {
        run.Do(name, [this] { ClickLater(&dlg, dlgid::kTools); });
        run.Add(name + QStringLiteral(": the menu"), [this, id] {
            QMenu* tools = dlg.Menu(dlgid::kMenuTools);
            if (!tools || !tools->isVisible()) return false;
            QAction* a = tools->findChild<QAction*>(QLatin1String(id));
            tools->close();
            if (!a || !a->isEnabled())
                run.Fail(QStringLiteral("no enabled tools entry %1 (the RV05 entries need an RV05 archive)").arg(QLatin1String(id)));
            else
                CShotRunner::Later([a] { a->trigger(); });
            return true;
        });
    }
    void SelectFound(int row)
    {
        auto* v = Main<QAbstractItemView>(dlgid::kFoundList);
        const QModelIndex i = v->model()->index(row, 0);
        v->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
        v->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
    }
    // True once the log has shown its queued lines and a moment has passed.
    bool Settled()
    {
        if (dlg.Log() && dlg.Log()->QueuedCount() > 0) return false;
        settle += CShotRunner::kTickMs;
        if (settle < kLogSettleMs) return false;
        settle = 0;
        return true;
    }
    void Load(const char* archive)
    {
        dlg.SetArchivePath(QString::fromLatin1(archive));
        dlg.LoadArchive();
    }
    bool SelectTab(QTabWidget* tabs, const QString& title)
    {
        for (int i = 0; tabs && i < tabs->count(); ++i)
            if (tabs->tabText(i).remove(QLatin1Char('&')) == title) {
                tabs->setCurrentIndex(i);
                // A page may refuse to be left (a value out of range): then the picture would lie.
                if (tabs->currentIndex() == i) return true;
                run.Fail(QStringLiteral("the sheet stayed on \"%1\"").arg(tabs->tabText(tabs->currentIndex())));
                return false;
            }
        run.Fail(QStringLiteral("no page \"%1\"").arg(title));
        return false;
    }
    // Prints each action's result; the session fails unless they read `expected` (in any order:
    // the found list's order is the order of the answers), so that a picture never shows a run
    // that went otherwise than the guide says.
    void CheckActions(QStringList expected)
    {
        auto* actions = Main<QAbstractItemView>(dlgid::kActionsList);
        QStringList results;
        for (int r = 0; r < actions->model()->rowCount(); ++r) {
            results << ResultOf(actions, r);
            std::printf("guideshots: action %d: %s: %s\n", r + 1,
                        actions->model()->index(r, 0).data().toString().toUtf8().constData(),
                        results.back().toUtf8().constData());
        }
        std::fflush(stdout);
        results.sort();
        expected.sort();
        if (results != expected)
            run.Fail(QStringLiteral("the run read %1, not %2").arg(results.join(QLatin1Char(' ')), expected.join(QLatin1Char(' '))));
    }
    // The row's "Res" cell, found by its title, wherever the column stands.
    static QString ResultOf(QAbstractItemView* actions, int row)
    {
        auto* m = actions->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == QLatin1String("Res")) return m->index(row, c).data().toString();
        return {};
    }
};

// Find and upgrade a fleet: the archive loaded, the fleet found, "Upgrade bios" off in the global
// settings, every adapter added and upgraded; the last adapter refuses its login (kxsim's fault),
// so the picture shows both OK and ER.
void AddFleetSteps(Session& s)
{
    s.run.Do("load the KX16 archive", [&s] { s.Load("kx16.kxa"); });
    s.run.Add("find the fleet", [&s] { return !s.dlg.IsArchiveLoading() && s.FoundRows() >= s.opt.kx16; }, kFindLimitMs);
    s.run.Do("choose the device", [&s] {
        auto* devices = s.Main<QComboBox>(dlgid::kDevice);
        if (devices && devices->currentIndex() < 0 && devices->count() > 0) {
            devices->setCurrentIndex(0);
            s.dlg.DeviceChanged();
        }
        s.ClickLater(&s.dlg, dlgid::kGlobalSettings);
    });
    s.run.Add("global upgrade settings", [&s] {
        auto* d = CShotRunner::Shown<CExSettingsDlg>();
        if (!d) return false;
        if (auto* bios = s.run.Child<QCheckBox>(d, CExSettingsDlg::kUpgradeBiosId)) bios->setChecked(false);
        s.run.Shot(d, QStringLiteral("kx16-global-settings.png"));
        s.Click(d, CExSettingsDlg::kOkId);
        return true;
    });
    s.run.Do("add the fleet and upgrade", [&s] {
        // The found list holds the newest at the top: added from the bottom, in address order.
        const int rows = s.FoundRows();
        for (int r = rows - 1; r >= 0; --r) {
            s.SelectFound(r);
            s.Click(&s.dlg, dlgid::kAdd);
        }
        s.Click(&s.dlg, dlgid::kUpgrade);
    });
    s.run.Add("the upgrade run", [&s] { return !s.dlg.IsUpgradeRunning(); }, kRunLimitMs);
    s.run.Add("picture of the upgraded fleet", [&s] {
        if (!s.Settled()) return false;
        QStringList expected;
        for (int i = 1; i < s.opt.kx16; ++i) expected << QStringLiteral("OK");
        s.CheckActions(expected << QStringLiteral("ER"));
        s.run.Shot(&s.dlg, QStringLiteral("kx16-upgraded.png"));
        s.ClickLater(&s.dlg, dlgid::kTimeouts);
        return true;
    });
    s.run.Add("link time-outs", [&s] {
        auto* d = CShotRunner::Shown<CConnTimeoutsDlg>();
        if (!d) return false;
        s.run.Shot(d, QStringLiteral("timeouts.png"));
        d->reject();
        return true;
    });
}

// Edit an adapter's network: a double-click on a found adapter opens its sheet.
void AddKxSheetSteps(Session& s)
{
    s.run.Do("open the KX sheet", [&s] {
        s.dlg.StopSearch();
        auto* v = s.Main<QAbstractItemView>(dlgid::kFoundList);
        const QModelIndex first = v->model()->index(s.FoundRows() - 1, 0);
        s.SelectFound(s.FoundRows() - 1);
        CShotRunner::Later([v, first] { emit v->doubleClicked(first); });
    });
    s.run.Add("KX sheet pages", [&s] {
        auto* sheet = CShotRunner::Shown<CKxProperties>();
        if (!sheet) return false;
        s.run.Shot(sheet, QStringLiteral("kx-network.png"));
        if (sheet->Tabs()->count() > 1) {
            sheet->Tabs()->setCurrentIndex(1);
            s.run.Shot(sheet, QStringLiteral("kx-information.png"));
        } else {
            s.run.Fail(QStringLiteral("the sheet has no Information page"));
        }
        s.Click(sheet, CKxProperties::kCancelId);
        return true;
    });
}

// Build an archive: Ctrl+H, the access code, two folders of one adapter model, Create.
void AddCreatorSteps(Session& s)
{
    s.run.Do("open the archive creator", [&s] {
        CShotRunner::Later([&s] {
            // Pressed and released: the application keeps the modifiers of the last key event.
            CShotRunner::Later([&s] {
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_H, Qt::NoModifier);
                QCoreApplication::sendEvent(&s.dlg, &release);
            });
            QKeyEvent press(QEvent::KeyPress, Qt::Key_H, Qt::ControlModifier, QStringLiteral("\x08"));
            QCoreApplication::sendEvent(&s.dlg, &press);
        });
    });
    s.run.Add("unlock and fill the creator", [&s] {
        auto* c = CShotRunner::Shown<CArchiveCreator>();
        if (!c) return false;
        char key[kArchiveKeyBuffer] = {};
        if (!BuildArchiveKey(key)) s.run.Fail(QStringLiteral("no archive key"));
        if (auto* code = s.run.Child<QLineEdit>(c, dlgid::kCreatorCode)) code->setText(QLatin1String(key));
        s.Click(c, dlgid::kOk);
        const QStringList folders = QDir(QStringLiteral("creator")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (folders.isEmpty()) s.run.Fail(QStringLiteral("no folders under creator/"));
        for (const QString& f : folders) {
            if (auto* e = s.run.Child<QLineEdit>(c, dlgid::kCreatorFolder)) e->setText(QStringLiteral("creator/") + f);
            s.Click(c, dlgid::kCreatorAdd);
        }
        if (auto* a = s.run.Child<QLineEdit>(c, dlgid::kCreatorArchive)) a->setText(QStringLiteral("kx16-two-models.kxa"));
        s.Click(c, dlgid::kCreatorCreate);
        return true;
    });
    s.run.Add("create the archive", [&s] {
        auto* c = CShotRunner::Shown<CArchiveCreator>();
        if (!c || c->IsBusy()) return false;
        if (c->LastResult() != 0) s.run.Fail(QStringLiteral("the creator answered %1").arg(c->LastResult()));
        s.run.Shot(c, QStringLiteral("archive-creator.png"));
        s.Click(c, dlgid::kCancel);
        return true;
    }, kRunLimitMs);
}

// An RV05's firmware upgraded from the main window, its configuration stored and loaded again.
void AddRv05Steps(Session& s)
{
    // The actions list outlives an archive: the fleet's rows go first ("Clear list").
    s.run.Do("clear the actions list", [&s] {
        QMenu* list = s.dlg.Menu(dlgid::kMenuList);
        QAction* clear = list ? list->findChild<QAction*>(QLatin1String(dlgid::kCmdClearList)) : nullptr;
        if (!clear) return s.run.Fail(QStringLiteral("no \"Clear list\" entry"));
        clear->trigger();
    });
    s.run.Do("load the RV05 archive", [&s] { s.Load("rv05.kxa"); });
    s.run.Add("find the converters", [&s] {
        return !s.dlg.IsArchiveLoading() && !s.dlg.IsSearching() && s.FoundRows() >= s.opt.rv05 &&
               s.FoundConverters() == s.FoundRows();
    }, kFindLimitMs);
    // Each converter asks its password as it is added ("Login"); factory converters have none.
    auto addOne = [&s](int row, bool picture) {
        s.run.Do(QStringLiteral("add converter %1").arg(row), [&s, row] {
            CShotRunner::Later([&s, row] {
                s.SelectFound(row);
                auto* v = s.Main<QAbstractItemView>(dlgid::kFoundList);
                std::printf("guideshots: adding %s\n", v->model()->index(row, 0).data().toString().toUtf8().constData());
                s.Click(&s.dlg, dlgid::kAdd);
            });
        });
        s.run.Add(QStringLiteral("login of converter %1").arg(row), [&s, picture] {
            auto* d = CShotRunner::Shown<CPasswdDlg>();
            if (!d) return false;
            if (picture) s.run.Shot(d, QStringLiteral("rv05-login.png"));
            s.Click(d, CPasswdDlg::kOkId);
            return true;
        });
    };
    for (int r = s.opt.rv05 - 1; r >= 0; --r) addOne(r, r == s.opt.rv05 - 1);
    s.run.Do("upgrade the converters", [&s] { s.Click(&s.dlg, dlgid::kUpgrade); });
    s.run.Add("the RV05 run", [&s] { return !s.dlg.IsUpgradeRunning(); }, kRunLimitMs);
    s.run.Add("picture of the upgraded converters", [&s] {
        if (!s.Settled()) return false;
        QStringList expected;
        for (int i = 0; i < s.opt.rv05; ++i) expected << QStringLiteral("OK");
        s.CheckActions(expected);
        s.run.Shot(&s.dlg, QStringLiteral("rv05-upgraded.png"));
        return true;
    });
    s.run.Add("open the RV05 sheet", [&s] {
        if (s.dlg.IsSearching()) return false;
        auto* v = s.Main<QAbstractItemView>(dlgid::kFoundList);
        const QModelIndex first = v->model()->index(s.FoundRows() - 1, 0);
        s.SelectFound(s.FoundRows() - 1);
        CShotRunner::Later([v, first] { emit v->doubleClicked(first); });
        return true;
    }, kFindLimitMs);
    // The sheet logs in before it shows its pages: the same "Login" comes first.
    s.run.Add("the RV05 sheet, read", [&s] {
        if (auto* login = CShotRunner::Shown<CPasswdDlg>()) {
            s.Click(login, CPasswdDlg::kOkId);
            return false;
        }
        auto* sheet = CShotRunner::Shown<CRvProperties>();
        return sheet && sheet->PageCount() == 6;
    }, kFindLimitMs);
    s.run.Do("RV05 pages", [&s] {
        auto* sheet = CShotRunner::Shown<CRvProperties>();
        s.run.Shot(sheet, QStringLiteral("rv05-network.png"));
        if (s.SelectTab(sheet->Pages(), QStringLiteral("Software"))) s.run.Shot(sheet, QStringLiteral("rv05-software.png"));
        if (!s.SelectTab(sheet->Pages(), QStringLiteral("Service"))) return;
        s.fileAnswers.push_back(QStringLiteral("rv05.cfg"));
        s.ClickLater(sheet, rvid::Store);
    });
    s.run.Add("store the configuration", [&s] {
        if (s.host.Seen(QStringLiteral("Saving of configuration failed"))) s.run.Fail(QStringLiteral("store failed"));
        if (!s.host.Seen(QStringLiteral("Configuration saved successfully"))) return false;
        auto* sheet = CShotRunner::Shown<CRvProperties>();
        // Loaded back without the restart, so the sheet stays open for its picture.
        if (auto* restart = s.run.Child<QCheckBox>(sheet, rvid::RestartAfterLoad)) restart->setChecked(false);
        s.fileAnswers.push_back(QStringLiteral("rv05.cfg"));
        s.ClickLater(sheet, rvid::Load);
        return true;
    }, kRunLimitMs);
    s.run.Add("load the configuration", [&s] {
        if (s.host.Seen(QStringLiteral("Loading of configuration failed")) || s.host.Seen(QStringLiteral("File format")))
            s.run.Fail(QStringLiteral("load failed"));
        if (!s.host.Seen(QStringLiteral("Configuration loaded successfully"))) return false;
        auto* sheet = CShotRunner::Shown<CRvProperties>();
        s.run.Shot(sheet, QStringLiteral("rv05-service.png"));
        // Last, the application page on its serial settings: a simulated converter holds any bits
        // there, which the page refuses to leave, so the timings are typed in as a user would
        // (not written: the sheet is cancelled).
        if (s.SelectTab(sheet->Pages(), QStringLiteral("Application")) &&
            s.SelectTab(s.run.Child<QTabWidget>(sheet, rvid::UserTabs), QStringLiteral("Serial"))) {
            const std::pair<const char*, const char*> typed[] = {
                {rvid::PacketTimeout, "1000"}, {rvid::CharTimeout, "50"}, {rvid::FilterDelay, "2"}};
            for (const auto& [id, value] : typed)
                if (auto* e = s.run.Child<QLineEdit>(sheet, id)) e->setText(QLatin1String(value));
            s.run.Shot(sheet, QStringLiteral("rv05-application.png"));
        }
        s.Click(sheet, rvid::Cancel);
        return true;
    }, kRunLimitMs);
    s.run.Add("the sheet closed", [] { return CShotRunner::Shown<CRvProperties>() == nullptr; });
}

// The serial wizards from "T&ools >>" (an RV05 archive is loaded): reset to defaults through a
// simulated boot loader, every page; the BIOS wizard's first page with a file named.
void AddWizardSteps(Session& s)
{
    s.AddToolsEntry(QStringLiteral("open the reset wizard"), dlgid::kCmdRv05Reset);
    s.run.Add("reset wizard, welcome", [&s] {
        auto* w = CShotRunner::Shown<CRvPaswdReset>();
        if (!w) return false;
        s.run.Shot(w, QStringLiteral("reset-wizard-1.png"));
        w->next();
        if (auto* done = s.run.Child<QCheckBox>(w, rvwiz::kDoneCheck)) done->click();
        s.run.Shot(w, QStringLiteral("reset-wizard-2.png"));
        w->next();
        auto* ports = s.run.Child<QListWidget>(w, rvwiz::kPortList);
        const QString name = QStringLiteral("COM%1").arg(s.opt.com);
        bool chosen = false;
        for (int i = 0; ports && i < ports->count(); ++i) {
            const QString text = ports->item(i)->text();
            if (text == name || text.startsWith(name + QLatin1Char(' '))) {
                ports->setCurrentRow(i);
                chosen = true;
            }
        }
        if (!chosen) s.run.Fail(QStringLiteral("no port %1 in the list").arg(name));
        s.run.Shot(w, QStringLiteral("reset-wizard-3.png"));
        w->next();
        return true;
    });
    s.run.Add("reset wizard, result", [&s] {
        auto* w = CShotRunner::Shown<CRvPaswdReset>();
        if (!w) return s.run.Fail(QStringLiteral("the wizard closed")), true;
        if (w->WorkerBusy() || w->currentId() != 3) return false;
        if (w->Result() != 0) s.run.Fail(QStringLiteral("the reset answered %1").arg(w->Result()));
        s.run.Shot(w, QStringLiteral("reset-wizard-4.png"));
        w->button(QWizard::FinishButton)->click();
        return true;
    }, kRunLimitMs);
    s.AddToolsEntry(QStringLiteral("open the BIOS wizard"), dlgid::kCmdRv05Bios);
    s.run.Add("BIOS wizard, welcome", [&s] {
        auto* w = CShotRunner::Shown<CRvPaswdReset>();
        if (!w || w->Mode() != rvwiz::kModeBios) return false;
        if (auto* path = s.run.Child<QLineEdit>(w, rvwiz::kBiosPathEdit)) path->setText(QStringLiteral("rv05-bios-1.20.bos"));
        s.run.Shot(w, QStringLiteral("bios-wizard-1.png"));
        w->reject();
        return true;
    });
    s.run.Add("the wizard closed", [] { return CShotRunner::Shown<CRvPaswdReset>() == nullptr; });
}

// The serial-number request of a BIOS upgrade, as the window shows it when the chip's serial
// number and network settings could not be read.
void AddSerialStep(Session& s)
{
    s.run.Do("serial number request", [&s] {
        CSerialNumDlg d(&s.dlg);
        d.Setup(3, "127.0.0.12");
        d.show();
        s.run.Shot(&d, QStringLiteral("serial-number.png"));
        d.hide();
    });
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravist"));
    Options opt;
    if (!ParseOptions(QApplication::arguments(), opt)) {
        std::fprintf(stderr, "usage: guideshots --work DIR --out DIR [--kx16 N] [--rv05 N] [--com N]\n");
        return 2;
    }
    const QString out = QDir(opt.out).absolutePath();
    if (!QDir().mkpath(out) || !QDir::setCurrent(opt.work)) {
        std::fprintf(stderr, "guideshots: cannot use %s and %s\n", opt.work.toUtf8().constData(), out.toUtf8().constData());
        return 2;
    }
    CProcessServices services;
    if (services.Status() != 0) return 1;
    CGuideHost host;
    CShotRunner run(out);
    CDravistDlg dlg;
    host.SetMainWindow(&dlg);
    Session s{run, host, dlg, opt, {}, 0};
    // No file dialog ever opens: each question takes the answer its step queued.
    CFileAsk::SetAnswerer([&s](QWidget*, const CFileAsk::Request& r) {
        if (s.fileAnswers.empty()) {
            s.run.Fail(QStringLiteral("unexpected file question \"%1\"").arg(r.title));
            return QString();
        }
        const QString a = s.fileAnswers.front();
        s.fileAnswers.pop_front();
        return a;
    });
    const std::pair<const char*, void (*)(Session&)> jobs[] = {
        {"fleet", AddFleetSteps}, {"kx", AddKxSheetSteps}, {"creator", AddCreatorSteps},
        {"rv05", AddRv05Steps},   {"wizards", AddWizardSteps}, {"serial", AddSerialStep},
    };
    for (const auto& [name, add] : jobs)
        if (opt.jobs.contains(QLatin1String(name))) add(s);
    dlg.show();
    run.Start();
    const int rc = QApplication::exec();
    CFileAsk::SetAnswerer({});
    dlg.hide();
    host.SetMainWindow(nullptr);
    std::printf("guideshots: %lld pictures%s\n", static_cast<long long>(run.Saved().size()), rc == 0 ? "" : ", failed");
    return rc;
}
