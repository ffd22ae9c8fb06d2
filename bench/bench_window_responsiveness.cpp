// The window thread never waits: the real main window (offscreen) through a search of 250
// simulated KX16 adapters and an upgrade run of 8 of them, with a 10 ms probe timer on the window's
// thread that records how late each of its ticks comes. The figure is the event loop's worst
// delay in each phase; the goal is under 50 ms. Whole-run timing, not a Google Benchmark.
#include "ControlIds.h"
#include "DravistDlg.h"
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"
#include "UiHost.h"
#include "frontend/ProcessServices.h"
#include "base/IniFile.h"
#include "frontend/UpgradeSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QListView>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr int kAdapters = 250;
constexpr int kRunAdapters = 8;
constexpr int kProbeMs = 10;
constexpr double kGoalMs = 50.0;

class QuietHost : public CUiHost
{
public:
    QuietHost() { Install(); }
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override
    {
        std::fprintf(stderr, "box: %s: %s\n", title.c_str(), text.c_str());
        return (type & 0x0F) == HB_YESNO ? HB_IDYES : HB_IDOK;
    }
};

// How late the probe's ticks come: the worst since the last Reset.
class LatenessProbe
{
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double late = double(m_clock.nsecsElapsed()) / 1e6 - kProbeMs;
            if (late > m_worst) m_worst = late;
            if (late > kGoalMs) ++m_over;
            ++m_ticks;
            m_clock.restart();
        });
    }
    void Reset()
    {
        m_worst = 0;
        m_over = 0;
        m_ticks = 0;
        m_clock.start();
        m_timer.start(kProbeMs);
    }
    double Worst() const { return m_worst; }
    int Over() const { return m_over; }
    int Ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_worst = 0;
    int m_over = 0;
    int m_ticks = 0;
};

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    testenv::KxSimProcess sim;
    if (!sim.Start({"--kx16", std::to_string(kAdapters), "--locator-port", std::to_string(sim.BlockPort()),
                    "--boot-ms", "50", "--flash-ms", "50"},
                   120000)) {
        std::fprintf(stderr, "kxsim: %s\n", sim.Error().c_str());
        return 2;
    }
    testenv::ScratchDir work;
    testenv::ConfigScope config;
    ini::Write(config.Path(), "Dravist", "SearchBroadcast", "127.255.255.255");
    ini::Write(config.Path(), "Dravist", "TelnetPort", std::to_string(sim.TelnetPort()));
    ini::Write(config.Path(), "Dravist", "FtpPort", std::to_string(sim.FtpPort()));
    const std::string folders = work / "src";
    fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", folders, fs::copy_options::recursive);
    const std::string archive = work / "kx16.kxa";
    auto packed = testrun::Run({std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "pack", "-t:" + archive, "-l:" + folders});
    if (packed.status != 0) {
        std::fprintf(stderr, "pack: %s\n", packed.output.c_str());
        return 2;
    }

    CProcessServices services;
    QuietHost host;
    LatenessProbe probe;
    int status = 0;
    {
        CDravistDlg dlg;
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(sim.BlockPort());
        dlg.show();
        auto* found = dlg.findChild<QListView*>(QLatin1String(dlgid::kFoundList));

        // Loading the archive (its manifest is read on the window's thread), which starts the search.
        QElapsedTimer clock;
        clock.start();
        dlg.SetArchivePath(QString::fromStdString(archive));
        dlg.LoadArchive();
        const double loadMs = clock.elapsed();
        std::printf("loading the archive and starting the search: %.0f ms on the window's thread\n", loadMs);
        // The search: until every adapter is listed.
        probe.Reset();
        const bool all = WaitUntil([&] { return found->model()->rowCount() >= kAdapters; }, 60000);
        const double searchSeconds = clock.elapsed() / 1000.0;
        // A little more of the search with everything listed: the next hellos' replies too.
        WaitUntil([] { return false; }, 1000);
        std::printf("search of %d adapters: %d listed in %.2f s; event loop worst delay %.1f ms over %d ticks, "
                    "%d ticks later than %.0f ms\n",
                    kAdapters, found->model()->rowCount(), searchSeconds, probe.Worst(), probe.Ticks(), probe.Over(),
                    kGoalMs);
        const double searchWorst = probe.Worst();
        if (!all) status = 1;

        // The run: 8 of them from the actions list.
        dlg.findChild<QComboBox*>(QLatin1String(dlgid::kDevice))->setCurrentIndex(0);
        dlg.DeviceChanged();
        dlg.GlobalSettings().SetBiosOptions(false, true);
        for (int r = 0; r < kRunAdapters; ++r) {
            found->selectionModel()->select(found->model()->index(r, 0), QItemSelectionModel::ClearAndSelect);
            dlg.findChild<QPushButton*>(QLatin1String(dlgid::kAdd))->click();
        }
        probe.Reset();
        clock.restart();
        dlg.findChild<QPushButton*>(QLatin1String(dlgid::kUpgrade))->click();
        const bool done = WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, 600000);
        int ok = 0;
        for (int r = 0; r < dlg.Actions().Count(); ++r) ok += dlg.Actions().At(r).result == "OK";
        std::printf("upgrade run of %d adapters: %d OK in %.1f s; event loop worst delay %.1f ms over %d ticks, "
                    "%d ticks later than %.0f ms\n",
                    dlg.Actions().Count(), ok, clock.elapsed() / 1000.0, probe.Worst(), probe.Ticks(), probe.Over(),
                    kGoalMs);
        if (!done || ok != kRunAdapters) status = 1;
        if (loadMs > kGoalMs || searchWorst > kGoalMs || probe.Worst() > kGoalMs) {
            std::printf("goal missed: the event loop was held for more than %.0f ms\n", kGoalMs);
            status = 1;
        }
        host.SetMainWindow(nullptr);
    }
    sim.Stop();
    return status;
}
