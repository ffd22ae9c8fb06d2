/*
 * Checks waiting on events, threads and objects without a handle. Wait takes one object, WaitAny
 * an array, and WaitSpinning checks for a while without sleeping before it sleeps; success gives 0
 * or an index, and a wait that finds nothing gives the time-out code. The tests signal CdEvent
 * objects, partly from other threads, then look at the return code and at whether the signal is
 * still there. Threads that use a local event are joined or waited for before that event is
 * destroyed.
 */
#include "links/dEvent.h"
#include "links/dThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

class NoHandle : public CdHandle
{
public:
    HANDLE_T GetHandle() const override { return nullptr; }
    bool IsSignallable() const override { return false; }
};

TEST(WaitObjects, MissingObjectIsATimeoutAtOnce)
{
    NoHandle none;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Wait(nullptr, 10000), WAIT_TIMEOUT_CODE);
    EXPECT_EQ(Wait(&none, 10000), WAIT_TIMEOUT_CODE);
    // Each call was allowed ten seconds, so staying under five shows that neither slept through
    // its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(WaitObjects, EventStates)
{
    // The first argument is the starting state and the second chooses manual reset.
    CdEvent manual(true, true);
    EXPECT_EQ(Wait(&manual, 0), 0u);
    EXPECT_EQ(Wait(&manual, 0), 0u);  // manual reset stays signalled
    manual.Reset();
    EXPECT_EQ(Wait(&manual, 0), WAIT_TIMEOUT_CODE);

    CdEvent autoEv(true, false);
    EXPECT_EQ(Wait(&autoEv, 0), 0u);
    EXPECT_EQ(Wait(&autoEv, 0), WAIT_TIMEOUT_CODE);  // consumed
}

TEST(WaitObjects, AutoResetReleasesExactlyOneWaiter)
{
    CdEvent ev(false, false);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (Wait(&ev, 300) == 0) ++released;
        });
    // Set may run before a waiter has started. An auto-reset event keeps its signal until one wait
    // takes it, so one thread gets 0 and the other two run out their 300 ms.
    ev.Set();
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(WaitObjects, WaitAnySkipsObjectsWithoutHandle)
{
    NoHandle none;
    CdEvent a(false, true), b(false, true);
    const CdHandle* objs[] = {&a, &none, &b};
    std::thread t([&] { b.Set(); });
    // Only b gets signalled. The result is its place in the array passed in, 2, and not 1 as it
    // would be if the skipped object were left out of the count.
    EXPECT_EQ(WaitAny(3, objs, false, 10000), 2u);
    t.join();
    const CdHandle* onlyNone[] = {&none};
    EXPECT_EQ(WaitAny(1, onlyNone, false, 10000), WAIT_TIMEOUT_CODE);
    a.Set();
    // The third argument asks for all objects. a was just set and b, being manual reset, is still
    // set from before; the object without a handle does not hold the wait up.
    EXPECT_EQ(WaitAny(3, objs, true, 1000), 0u);
}

// Thread body that stays parked on the event it is given, so the test decides when it ends. The 42
// must come back through ExitCode.
unsigned Work(void* p)
{
    auto* go = static_cast<CdEvent*>(p);
    Wait(go, WAIT_INFINITE_MS);
    return 42;
}

TEST(WaitObjects, ThreadStartWaitAndExitCode)
{
    CdThread t(7, "worker");
    EXPECT_FALSE(t.Start(Work, nullptr));  // missing argument: no thread
    EXPECT_EQ(Wait(&t, 0), WAIT_TIMEOUT_CODE);
    CdEvent go(false, true);
    ASSERT_TRUE(t.Start(Work, &go));
    EXPECT_EQ(Wait(&t, 0), WAIT_TIMEOUT_CODE);
    go.Set();
    EXPECT_EQ(Wait(&t, WAIT_INFINITE_MS), 0u);
    EXPECT_EQ(t.ExitCode(), 42u);
    EXPECT_STREQ(t.Name(), "worker");
    t.ReleaseHandle();
    // Releasing the handle also drops the name, and a wait on the finished thread is then a
    // time-out again.
    EXPECT_EQ(t.Name(), nullptr);
    EXPECT_EQ(Wait(&t, 0), WAIT_TIMEOUT_CODE);
}

// Two threads hand a turn to each other through two auto-reset events, as a caller and a link's
// worker do: each Set must wake the other side exactly once, whether it is still checking without
// sleeping or already asleep, and a signal taken must be gone.
TEST(WaitObjects, SpinningWaitHandsOverEveryTurnOnce)
{
    struct Case
    {
        const char* name;
        uint32_t spinUs;
    };
    const Case cases[] = {
        {"sleeps at once", 0},
        {"checks a little, then sleeps", 50},
        {"checks for longer than any turn takes", 5'000'000},
    };
    constexpr int kTurns = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CdEvent ping(false, false), pong(false, false);
        // Counts the turns taken by both sides. fetch_add returns the value before adding, so the
        // other thread must see even numbers and this one odd; 2000 rounds end at 4000.
        std::atomic<int> turn{0};
        std::atomic<int> outOfTurn{0}, missed{0};
        std::thread other([&] {
            for (int i = 0; i < kTurns; ++i) {
                // A side that misses its signal stops, and the other then runs out its own 20
                // seconds, so the join below is still reached.
                if (WaitSpinning(&ping, c.spinUs, 20000) != WAIT_OBJECT_0_CODE) { ++missed; return; }
                if (turn.fetch_add(1) % 2 != 0) ++outOfTurn;
                pong.Set();
            }
        });
        for (int i = 0; i < kTurns; ++i) {
            ping.Set();
            if (WaitSpinning(&pong, c.spinUs, 20000) != WAIT_OBJECT_0_CODE) { ++missed; break; }
            if (turn.fetch_add(1) % 2 != 1) ++outOfTurn;
        }
        other.join();
        EXPECT_EQ(missed.load(), 0);
        EXPECT_EQ(outOfTurn.load(), 0);
        EXPECT_EQ(turn.load(), 2 * kTurns);
        EXPECT_EQ(WaitSpinning(&ping, c.spinUs, 0), WAIT_TIMEOUT_CODE);  // every signal was taken
        EXPECT_EQ(WaitSpinning(&pong, c.spinUs, 0), WAIT_TIMEOUT_CODE);
    }
}

// The time-out bounds the checking: a wait shorter than the spin ends with the wait, not the spin.
TEST(WaitObjects, SpinningWaitKeepsItsTimeoutAndTheEventKinds)
{
    NoHandle none;
    // Two minutes, twice the 60 second bound below, so a wait that spun for its full length would
    // fail that check.
    constexpr uint32_t kLongSpinUs = 120'000'000;
    EXPECT_EQ(WaitSpinning(nullptr, kLongSpinUs, 10000), WAIT_TIMEOUT_CODE);
    EXPECT_EQ(WaitSpinning(&none, kLongSpinUs, 10000), WAIT_TIMEOUT_CODE);

    CdEvent quiet(false, true);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitSpinning(&quiet, kLongSpinUs, 0), WAIT_TIMEOUT_CODE);
    EXPECT_EQ(WaitSpinning(&quiet, kLongSpinUs, 10), WAIT_TIMEOUT_CODE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));

    CdEvent manual(true, true);
    EXPECT_EQ(WaitSpinning(&manual, kLongSpinUs, 0), 0u);
    EXPECT_EQ(WaitSpinning(&manual, kLongSpinUs, 0), 0u);  // manual reset stays signalled
    manual.Reset();
    // Here the spin of 1 ms is shorter than the 5 ms time-out, so the wait outlasts its checking
    // phase.
    EXPECT_EQ(WaitSpinning(&manual, 1000, 5), WAIT_TIMEOUT_CODE);
}

} // namespace
