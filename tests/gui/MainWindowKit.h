#pragma once
// What the main window's tests share: the process services with a settings file of the test's
// own, a host that records the window's boxes and answers them, archives holding nothing but a
// manifest, and the controls by id.
#include "GuiTest.h"
#include "TestEnv.h"

#include "ControlIds.h"
#include "DravistDlg.h"
#include "UiHost.h"
#include "frontend/ProcessServices.h"
#include "base/IniFile.h"
#include "archive/rar5/Rar5Writer.h"
#include "frontend/UpgradeSettings.h"
#include "ArchiveKit.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace mainwin {

// The window's boxes, recorded; questions answered from a queue (then `answer`).
class TestHost : public CUiHost
{
public:
    TestHost() { Install(); }
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        boxes.push_back({text, title, type});
        if (!answers.empty()) {
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        return (type & 0x0F) == HB_YESNO ? answer : HB_IDOK;
    }
    std::vector<guitest::ShownBox> Boxes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return boxes;
    }
    std::string LastText()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return boxes.empty() ? std::string() : boxes.back().text;
    }
    void ClearBoxes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        boxes.clear();
    }
    std::deque<int> answers;
    int answer = HB_IDNO;

private:
    std::mutex m_lock;
    std::vector<guitest::ShownBox> boxes;
};

// DRAVIST_CONFIG of the test's own (loopback broadcast, the simulator's ports), then the services.
class Services
{
public:
    explicit Services(uint16_t telnetPort = 2323, uint16_t ftpPort = 2121)
    {
        ini::Write(m_config.Path(), "Dravist", "SearchBroadcast", "127.255.255.255");
        ini::Write(m_config.Path(), "Dravist", "TelnetPort", std::to_string(telnetPort));
        ini::Write(m_config.Path(), "Dravist", "FtpPort", std::to_string(ftpPort));
        m_services = std::make_unique<CProcessServices>();
    }
    const testenv::ScratchDir& Dir() const { return m_config.Dir(); }

private:
    testenv::ConfigScope m_config;
    std::unique_ptr<CProcessServices> m_services;
};

// An archive whose only member is version.ini with the given text.
inline std::string ManifestArchive(const testenv::ScratchDir& dir, const std::string& name, const std::string& ini)
{
    const std::string src = dir / "version.ini";
    testenv::WriteFile(src, ini);
    const std::string archive = dir / name;
    CRar5Writer writer;
    writer.SetKdfLg2(5);
    const std::string password = archivekit::Password();
    if (writer.AddFiles(archive, {src}, password.c_str()) != 0) return {};
    return archive;
}

// A KX16-family manifest with the devices of `devices` ("UPS1=S:1" lines) and their list.
inline std::string Kx16Manifest(const std::string& adapter, const std::string& minRequired = "1,4,0,0",
                                const std::string& version = "2.40", const std::string& supDevices = "UPS1,UPS2,",
                                const std::string& devices = "UPS1=S:1\nUPS2=S:1\n")
{
    return "[Version]\ndravist=1,4,4,0\nadapter=" + adapter + "\nversion_1=" + version +
           "\nversion_ex_1=Build 7\narchive_name_1=a.bin\narchives_count=1\ndravist_min_required=" + minRequired +
           "\n[Devices]\n" + devices + "sup_devices=" + supDevices + "\n";
}

template <typename T> T* C(const QObject* dlg, const char* id)
{
    T* c = guitest::Control<T>(dlg, id);
    EXPECT_NE(c, nullptr) << id;
    return c;
}

inline QString Text(const CDravistDlg& dlg, const char* id)
{
    if (auto* e = guitest::Control<QLineEdit>(&dlg, id)) return e->text();
    if (auto* p = guitest::Control<QPlainTextEdit>(&dlg, id)) return p->toPlainText();
    if (auto* l = guitest::Control<QLabel>(&dlg, id)) return l->text();
    if (auto* b = guitest::Control<QAbstractButton>(&dlg, id)) return b->text();
    return {};
}

inline QStringList Devices(const CDravistDlg& dlg)
{
    QStringList out;
    auto* c = guitest::Control<QComboBox>(&dlg, dlgid::kDevice);
    for (int i = 0; c && i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// The text of a cell of the actions list.
inline QString Cell(const CDravistDlg& dlg, int row, int column)
{
    auto* v = guitest::Control<QTreeView>(&dlg, dlgid::kActionsList);
    return v->model()->index(row, column).data().toString();
}

inline void SelectFound(const CDravistDlg& dlg, int row)
{
    auto* v = guitest::Control<QListView>(&dlg, dlgid::kFoundList);
    v->selectionModel()->select(v->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

inline void SelectDevice(CDravistDlg& dlg, int index)
{
    guitest::Control<QComboBox>(&dlg, dlgid::kDevice)->setCurrentIndex(index);
    dlg.DeviceChanged();
}

// Fails the test and closes the dialog when it is still open kShownLimitMs after the test acted on it.
template <typename T> void CloseIfStillOpen(QPointer<T> shown, const char* name);

// Acts on the next dialog of type T once it is on the screen, from inside whatever loop shows it
// (a modal dialog's own, or the loop a worker's request runs); checked at every tick of a timer.
// Bounded: a dialog that does not come within kShownLimitMs, or that act leaves open for as long,
// fails the test and is closed, so that a modal loop never outlives the test.
constexpr int kShownLimitMs = 20000;
template <typename T> void OnShown(std::function<void(T*)> act)
{
    auto* timer = new QTimer(qApp);  // goes with the application when never needed
    timer->setInterval(10);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QObject::destroyed, [clock] { delete clock; });
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<T*>(w);
            if (!d || !d->isVisible()) continue;
            timer->stop();
            timer->deleteLater();
            QPointer<T> shown(d);
            act(d);
            CloseIfStillOpen(shown, T::staticMetaObject.className());
            return;
        }
        if (clock->elapsed() > kShownLimitMs) {
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " was shown within " << kShownLimitMs / 1000 << " s";
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

template <typename T> void CloseIfStillOpen(QPointer<T> shown, const char* name)
{
    QTimer::singleShot(kShownLimitMs, qApp, [shown, name] {
        if (!shown || !shown->isVisible()) return;
        ADD_FAILURE() << name << " is still open " << kShownLimitMs / 1000 << " s after the test answered it";
        if (auto* dialog = qobject_cast<QDialog*>(shown.data())) dialog->reject();
        else shown->close();
    });
}

// Loads an archive as the command line would, and waits until it is loaded.
inline void Load(CDravistDlg& dlg, const std::string& archive)
{
    dlg.SetArchivePath(QString::fromStdString(archive));
    dlg.LoadArchive();
    if (!guitest::WaitUntil([&] { return !dlg.IsArchiveLoading(); })) ADD_FAILURE() << "the archive never loaded";
}

}  // namespace mainwin
