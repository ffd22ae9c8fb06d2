// The Qt host: a worker's message box is shown on the user-interface thread and the worker gets the
// user's answer; without a user (DRAVIST_NONINTERACTIVE) boxes are answered at once.
#include "GuiTest.h"

#include "UiHost.h"
#include "rv05/NEUpgTools.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

// Checks how the Qt host answers message boxes and pumps events, from the user-interface thread
// and from workers. ScopedEnv sets or removes an environment variable for one test and restores it
// in its destructor, which selects between shown boxes and immediate answers. Tests that go
// through the global theHost must leave it free of a pointer to their local host.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied because a later setenv may invalidate the pointer from getenv.
        if (const char* o = std::getenv(name)) { m_old = o; m_had = true; }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    // Tells a variable that was empty from one that was not set, so the destructor can unset the
    // latter.
    bool m_had = false;
};

TEST(UiHost, WorkersBoxIsShownOnTheUiThreadAndAnswered)
{
    ScopedEnv interactive("DRAVIST_NONINTERACTIVE", nullptr);
    CUiHost host;
    host.Install();

    // -1 means no answer yet; the worker writes it while this thread polls.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = theHost->MessageBox("Continue anyway?", "Question", HB_YESNO | HB_ICONQUESTION); });

    QString text, title;
    bool onUiThread = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer clicker;  // answers the box once it is open
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be open yet; the timer tries again every 10 ms.
        if (!box) return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        onUiThread = box->thread() == QThread::currentThread() && QThread::currentThread() == qApp->thread();
        box->button(QMessageBox::Yes)->click();
    });
    clicker.start(10);
    // The wait keeps the event loop running, which both the box and the clicker need. Joining
    // first would block this thread while the worker waits for it.
    const bool answered = guitest::WaitUntil([&] { return answer.load() != -1; }, 30000);
    worker.join();
    // Asserted only after the join, since returning with a joinable std::thread would terminate
    // the process.
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.load(), HB_IDYES);
    EXPECT_EQ(text, QStringLiteral("Continue anyway?"));
    EXPECT_EQ(title, QStringLiteral("Question"));
    EXPECT_EQ(icon, QMessageBox::Question);
    EXPECT_TRUE(onUiThread);
}

TEST(UiHost, NonInteractiveBoxesAnswerAtOnce)
{
    ScopedEnv quiet("DRAVIST_NONINTERACTIVE", "1");
    CUiHost host;
    // The expected answer is the cautious one: Cancel where offered, otherwise No, and OK when it
    // is the sole button.
    struct Case { unsigned type; int answer; };
    const Case cases[] = {
        {HB_OK | HB_ICONERROR, HB_IDOK},
        {HB_OKCANCEL, HB_IDCANCEL},
        {HB_YESNO | HB_ICONQUESTION, HB_IDNO},
        {HB_YESNOCANCEL, HB_IDCANCEL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.MessageBox("text", "Dravist", c.type), c.answer) << c.type;
        int fromWorker = -1;
        // This thread is blocked in join, so the answer has to come without its event loop.
        std::thread([&] { fromWorker = host.MessageBox("text", "Dravist", c.type); }).join();
        EXPECT_EQ(fromWorker, c.answer) << c.type;
    }
}

TEST(UiHost, InstallsItselfAsTheProcessHostForItsLife)
{
    {
        CUiHost host;
        host.Install();
        EXPECT_EQ(theHost, &host);
    }
    EXPECT_EQ(theHost, nullptr);
}

TEST(UiHost, EngineWaitsKeepTheWindowAlive)
{
    CUiHost host;
    IHost* old = theHost;
    theHost = &host;
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    CNEUpgTools::PumpWait(0);  // one pass
    EXPECT_TRUE(fired);
    // From a worker nothing is pumped (and nothing breaks).
    std::thread([&] { host.PumpEvents(5); }).join();
    // Restored before host is destroyed at the end of the scope.
    theHost = old;
}

} // namespace
