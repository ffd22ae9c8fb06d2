// The RV05 property sheet keeps the window alive: the event loop's longest delay while the sheet
// pings, logs in and reads a slowly answering converter, writes its application configuration and
// loads a configuration file into it (goal: no delay above 50 ms).
#include "FileAsk.h"
#include "KxSimProcess.h"
#include "TestEnv.h"

#include "app/Host.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"
#include "rv05/PpageRvService.h"
#include "rv05/RvControlIds.h"
#include "rv05/RvProperties.h"
#include "rv05/RvSheetLauncher.h"
#include "rv05/neci/Neci.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

constexpr int kSlowMs = 100;
constexpr int kTickMs = 5;
constexpr double kGoalMs = 50.0;

// Answers each box and password request at once, with OK or an empty password, so no modal
// question can hold up the timed steps.
class QuietHost : public IHost
{
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return HB_IDOK; }
    bool AskPassword(std::string& pw) override
    {
        pw.clear();
        return true;
    }
};

// The longest gap between two ticks of a 5 ms timer while fn runs on the window's thread.
double WorstDelayMs(const std::function<void()>& fn)
{
    using Clock = std::chrono::steady_clock;
    // Ticks arrive only while fn lets the event loop turn, so a step that blocks throughout gets
    // none and is measured by the last stretch below.
    Clock::time_point last = Clock::now();
    double worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        // The full gap counts, the 5 ms interval included, so an undisturbed loop still reads
        // about 5.
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    tick.start(kTickMs);
    // Taken again so that connecting and starting the timer don't count as delay.
    last = Clock::now();
    fn();
    const Clock::time_point end = Clock::now();
    // Covers the time from the last tick to fn's return, less the interval that would have passed
    // anyway: if fn blocks for 200 ms without a tick, this gives 200 - 5 = 195.
    worst = std::max(worst, std::chrono::duration<double, std::milli>(end - last).count() - kTickMs);
    return worst;
}

void BM_Rv05SheetEventLoopDelay(benchmark::State& state)
{
    QuietHost host;
    IHost* old = theHost;
    theHost = &host;
    testenv::KxSimProcess sim;
    // The locator gets the block's first port and the converter the next one, so the two don't
    // collide.
    const uint16_t port = uint16_t(sim.BlockPort() + 1);
    if (!sim.Start({"--rv05", "1", "--rv05-port", std::to_string(port), "--locator-port",
                    std::to_string(sim.BlockPort()), "--rv05-slow", std::to_string(kSlowMs)})) {
        state.SkipWithError(sim.Error().c_str());
        return;
    }
    // 10 * 100 = 1000, ten times the slowness the simulator is started with, set for the same
    // port.
    dsc_SetLinkOpt(port, 10 * kSlowMs, 3);
    std::string address;
    for (const auto& d : sim.Devices())
        if (d.kind == "rv05") address = d.address;
    CRv05FoundInfo record;
    if (!CRvSheetLauncher::FindConverter(address, record)) {
        state.SkipWithError("converter not found");
        return;
    }
    testenv::ScratchDir dir;
    const QString file = QString::fromStdString(dir / "rv05.cfg");
    // Store and load both get this one path, so the load reads what the store just wrote. The
    // lambda holds file by reference and must not be called once this function has returned.
    CFileAsk::SetAnswerer([&](QWidget*, const CFileAsk::Request&) { return file; });
    double prepare = 0, write = 0, store = 0, load = 0;
    for (auto _ : state) {
        // Prepare takes a pointer it can write through, so each round starts from a fresh copy of
        // the record as found.
        CRv05FoundInfo r = record;
        CRvProperties sheet(QStringLiteral("RV05 properties"), nullptr);
        prepare = std::max(prepare, WorstDelayMs([&] { sheet.Prepare(&r, -1); }));
        sheet.show();
        // Leaves the loop rather than the function, so the answerer and the host are still put
        // back below.
        if (sheet.PageCount() != 6) {
            state.SkipWithError("the converter did not answer the ping");
            break;
        }
        auto* writeButton = sheet.findChild<QPushButton*>(QLatin1String(rvid::UserWrite));
        // click() runs the connected slots before it returns, so their work falls inside the
        // measured span.
        write = std::max(write, WorstDelayMs([&] { writeButton->click(); }));
        auto* storeButton = sheet.findChild<QPushButton*>(QLatin1String(rvid::Store));
        store = std::max(store, WorstDelayMs([&] { storeButton->click(); }));
        sheet.findChild<QCheckBox*>(QLatin1String(rvid::RestartAfterLoad))->setChecked(false);
        auto* loadButton = sheet.findChild<QPushButton*>(QLatin1String(rvid::Load));
        load = std::max(load, WorstDelayMs([&] { loadButton->click(); }));
        sheet.reject();
    }
    // For comparison: the same login and read made on the window's thread itself.
    CRv05FoundInfo direct = record;
    const double blocking = WorstDelayMs([&] {
        CNEUpgTools t;
        if (t.Login(&direct, "") == 0) t.ReadUserConfig(&direct);
        t.Logout(&direct);
    });
    state.counters["on_window_thread_ms"] = blocking;
    state.counters["prepare_worst_ms"] = prepare;
    state.counters["write_worst_ms"] = write;
    state.counters["store_worst_ms"] = store;
    state.counters["load_worst_ms"] = load;
    // The direct login and read stay out of this maximum, being only the yardstick.
    const double worst = std::max({prepare, write, store, load});
    state.counters["worst_ms"] = worst;
    // A missed goal only labels the result; the run doesn't fail.
    if (worst > kGoalMs) state.SetLabel("over the 50 ms goal");
    CFileAsk::SetAnswerer({});
    dsc_SetLinkOpt(4810, 500, 3);
    theHost = old;
}
// Wall-clock time, since CPU time would leave out the waits for the converter.
BENCHMARK(BM_Rv05SheetEventLoopDelay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform when constructed; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
