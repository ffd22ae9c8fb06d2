// Stopping the interpreter while its worker is still busy in a run: nothing the worker uses goes
// before the worker has ended (run under the address sanitizer, a freed object would show).
#include "LogWaiter.h"
#include "TestEnv.h"

#include "base/TmpFileManager.h"
#include "upgrade/ProcessUpg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A run whose error report is a box that stays open until the test closes it.
class BoxedUpg : public CProcessUpg
{
public:
    std::string script;

    void WaitInBox()
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_cv.wait(g, [&] { return m_inBox; });
    }
    void CloseBox()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_closed = true;
        m_cv.notify_all();
    }

protected:
    int Unpack() override { return 0; }
    int LoadScript(std::string& out) override
    {
        out = script;
        return 0;
    }
    void UnloadScript() override {}
    void ShowReport(const std::string&) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_inBox = true;
        m_cv.notify_all();
        m_cv.wait(g, [&] { return m_closed; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_inBox = false;
    bool m_closed = false;
};

TEST(ProcessUpgStop, WorkerHeldInABoxEndsBeforeItsObjectsGo)
{
    testenv::ConfigScope cfg;
    testenv::LogWaiter log;
    theInfoLog = &log.Log();
    CTmpFileManager tmp;
    theTmpFiles = &tmp;
    {
        BoxedUpg upg;
        // The KX16 object exists, and the run still uses it after the box (closing its links).
        upg.script = "adapter = kx16\r\ncommand = no such command\r\n";
        ASSERT_EQ(upg.Start(), 0);
        ASSERT_TRUE(upg.Run());
        upg.WaitInBox();

        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            upg.Stop();
            stopped = true;
        });
        // Stop says that it waits for the run, and does so while the box is open.
        const bool noted = log.WaitFor("Waiting for the upgrade run to end", 30000);
        EXPECT_FALSE(stopped.load());
        upg.CloseBox();
        stopper.join();
        EXPECT_TRUE(noted) << log.Joined();
        EXPECT_EQ(upg.GetResult(), -1);
    }
    theTmpFiles = nullptr;
    theInfoLog = nullptr;
}

} // namespace
