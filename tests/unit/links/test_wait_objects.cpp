#include "links/dEvent.h"
#include "links/dThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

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
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(WaitObjects, EventStates)
{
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
    EXPECT_EQ(WaitAny(3, objs, false, 10000), 2u);
    t.join();
    const CdHandle* onlyNone[] = {&none};
    EXPECT_EQ(WaitAny(1, onlyNone, false, 10000), WAIT_TIMEOUT_CODE);
    a.Set();
    EXPECT_EQ(WaitAny(3, objs, true, 1000), 0u);
}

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
    EXPECT_EQ(t.Name(), nullptr);
    EXPECT_EQ(Wait(&t, 0), WAIT_TIMEOUT_CODE);
}

} // namespace
