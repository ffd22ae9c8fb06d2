// The program as a process: one copy per user (a second one says message 186 and ends with -10,
// status 246, while the first goes on), the command-line mode's failure, window mode otherwise.
#include "GuiTest.h"
#include "TestEnv.h"

#include "app/ResStrings.h"

#include <QProcess>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

class AppStartup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir / "run"));  // a lock of the test's own
        env.insert("DRAVIST_CONFIG", QString::fromStdString(dir / "dravist.ini"));
        env.insert("TMPDIR", QString::fromStdString(dir.Path()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DRAVIST_NONINTERACTIVE", "1");
        env.remove("DRAVIST_READY_FD");
    }

    void TearDown() override
    {
        for (auto& p : running) {
            p->terminate();
            p->waitForFinished(30000);
        }
    }

    // Starts a copy and waits until its window is open.
    QProcess* StartWindow(const QStringList& args = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment e = env;
        e.insert("DRAVIST_READY_FD", "1");
        p->setProcessEnvironment(e);
        p->start(QString::fromLatin1(DRAVIST_BIN_DIR "/dravist"), args);
        if (!p->waitForStarted(30000)) return nullptr;
        QByteArray out;
        while (!out.contains("ready") && p->state() == QProcess::Running && p->waitForReadyRead(60000))
            out += p->readAllStandardOutput();
        if (!out.contains("ready")) return nullptr;
        running.push_back(std::move(p));
        return running.back().get();
    }

    struct Result
    {
        int status;
        std::string err;
    };
    Result RunToEnd(const QStringList& args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QString::fromLatin1(DRAVIST_BIN_DIR "/dravist"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000,
                p.readAllStandardError().toStdString()};
    }

    testenv::ScratchDir dir;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> running;
};

TEST_F(AppStartup, SecondCopyIsRefusedAndTheFirstGoesOn)
{
    QProcess* first = StartWindow();
    ASSERT_NE(first, nullptr);
    const Result second = RunToEnd({});
    EXPECT_EQ(second.status, 246);  // -10
    EXPECT_NE(second.err.find(LoadResString(186)), std::string::npos) << second.err;
    EXPECT_EQ(first->state(), QProcess::Running);
    // The archive mode is refused the same way: the lock comes first.
    EXPECT_EQ(RunToEnd({"-t:out.kxa", "-l:in"}).status, 246);
    EXPECT_EQ(first->state(), QProcess::Running);

    // When the first copy dies, the system gives the lock up.
    first->kill();
    first->waitForFinished(30000);
    running.clear();
    EXPECT_NE(StartWindow(), nullptr);
}

TEST_F(AppStartup, ArchiveModeWithoutInputFoldersFailsWithMessage184)
{
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0700), 0);
    const Result r = RunToEnd({QString::fromStdString("-t:" + (dir / "out.kxa")),
                               QString::fromStdString("-l:" + (dir / "empty"))});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(LoadResString(184)), std::string::npos) << r.err;
}

TEST_F(AppStartup, WithoutATemporaryFolderTheProgramEndsWithMinus1)
{
    env.insert("TMPDIR", QString::fromStdString(dir / "missing"));
    const Result r = RunToEnd({});
    EXPECT_EQ(r.status, 255);  // -1
    EXPECT_EQ(r.err.find("Dravist:"), std::string::npos) << r.err;  // without a message
}

TEST_F(AppStartup, ASignalTakesThePrivateTemporaryFolderWithIt)
{
    auto privateFolders = [this] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            if (e.path().filename().string().rfind("dravist-", 0) == 0) ++n;
        return n;
    };
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess* p = StartWindow();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(privateFolders(), 1);
        ASSERT_EQ(::kill(static_cast<pid_t>(p->processId()), sig), 0);
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitStatus(), QProcess::CrashExit) << sig;
        EXPECT_EQ(privateFolders(), 0) << sig;
        running.clear();
    }
}

TEST_F(AppStartup, WithoutTheCreatorKeyTheWindowOpens)
{
    // "-l:" alone is not the archive mode: the window opens (and takes the text as an archive path).
    EXPECT_NE(StartWindow({"-l:somewhere"}), nullptr);
}

} // namespace
