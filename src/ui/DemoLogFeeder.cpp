/*
 * Feeds the event log from one worker thread with sample lines and moving progress. Start launches
 * the worker, pause spaces its steps, and Stop sets the flag, wakes the worker and joins it. The
 * destructor goes through Stop as well, because a thread must be joined before its object is
 * destroyed.
 */
#include "DemoLogFeeder.h"

#include "app/CtrlInfoLog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex gWakeLock;
std::condition_variable gWake;
}

CDemoLogFeeder::CDemoLogFeeder(QObject* parent) : QObject(parent) {}

CDemoLogFeeder::~CDemoLogFeeder()
{
    Stop();
}

void CDemoLogFeeder::Stop()
{
    {
        std::lock_guard<std::mutex> g(gWakeLock);
        // Set under the lock, so the worker cannot miss the wake-up between testing the flag and
        // going to sleep.
        m_stop = true;
    }
    gWake.notify_all();
    // Joined outside the lock, which the worker needs to leave its wait.
    if (m_worker.joinable()) m_worker.join();
}

void CDemoLogFeeder::Start()
{
    if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
}

void CDemoLogFeeder::Work()
{
    // Paces the demo; woken at once when the feeder is destroyed.
    auto pause = [this](int ms) {
        std::unique_lock<std::mutex> g(gWakeLock);
        // True when the full time has passed, false when a stop ended it.
        return !gWake.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_stop.load(); });
    };
    CCtrlInfoLog* log = theInfoLog;
    if (!log) return;
    log->SetStatusText("Demo: event log");
    log->AddLine("Dravist " DRAVIST_VERSION " - event log demo", 8);
    log->AddLine("=", 0);
    log->AddLine("Plain message (kind 0)", 0);
    log->AddLine("Sent 'hello' request 1 (kind 1)", 1);
    log->AddLine("A:\\> dir   (kind 2: adapter output)", 2);
    log->AddLine("dir (kind 3: command echo)", 3);
    log->AddLine("Wait 3 sec ... (kind 4)", 4);
    log->AddLine("File control block dump (kind 5)", 5);
    log->AddLine("Error: demo error line (kind 6)", 6);
    log->AddLine("quoted text (kind 7)", 7);
    log->AddLine("Found 0 adapters (kind 8)", 8);
    log->AddLine("=", 4);
    log->AppendStatusText(" - copying");
    for (int file = 1; file <= 4; ++file) {
        log->AddTextF(4, "Copying file %d of 4 ...", file);
        // Eleven steps of 120 ms, about 1.3 s for each file; the file bar then moves by 25 and
        // reaches 100 after the fourth.
        for (int data = 0; data <= 100; data += 10) {
            log->SetDataProgress(data);
            if (!pause(120)) return;
        }
        log->SetFileProgress(file * 25);
    }
    log->AddLine("4 from 4 files upgraded", 8);
    log->SetStatusText("Demo: done");
}
