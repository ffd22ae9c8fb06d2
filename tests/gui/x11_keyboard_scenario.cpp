// The check a user's hands make: the real main window on a virtual X display (Xvfb) with a window
// manager, driven by real key presses that go through the X server (xdotool): the demo archive
// loaded, the simulated adapters found, both added and upgraded, using only the keyboard; then the
// rows' results and the Tab order. Every step waits for the window to have taken the key before
// the next one goes; nothing waits for a dialog's timing. Without Xvfb, a window manager or
// xdotool the test is skipped, saying which is missing.
#include "MainWindowKit.h"

#include "ExSettingsDlg.h"
#include "KxSimProcess.h"
#include "RunProgram.h"

#include <QCheckBox>
#include <QTreeView>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef DRAVIST_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char** environ;

using namespace mainwin;
using guitest::WaitUntil;

namespace {

constexpr int kDisplayStartMs = 20000;
constexpr int kStepMs = 10000;       // one key's effect on the window
constexpr int kRunMs = 180000;       // the upgrade of both adapters
constexpr int kMaxTabs = 40;

// Xvfb on a display number it picks itself, and openbox on it; both ended with the program.
class CVirtualDisplay
{
public:
    // True when both run; otherwise why not.
    bool Start(std::string& why)
    {
#ifndef DRAVIST_HAVE_X11
        why = "the X11 headers were missing when the test was built";
        return false;
#else
        for (const char* tool : {"Xvfb", "openbox", "xdotool"})
            if (testrun::FindInPath(tool).empty()) {
                why = std::string(tool) + " is not installed (scripts/setup installs it)";
                return false;
            }
        int fds[2];
        if (::pipe(fds) != 0) {
            why = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string fd = std::to_string(fds[1]);
        m_xvfb = Spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, kDisplayStartMs) == 1) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
        }
        ::close(fds[0]);
        if (m_xvfb < 0 || number.find('\n') == std::string::npos) {
            why = "Xvfb did not start";
            return false;
        }
        m_name = ":" + number.substr(0, number.find('\n'));
        ::setenv("DISPLAY", m_name.c_str(), 1);
        Display* x = XOpenDisplay(m_name.c_str());
        if (!x) {
            why = "the display " + m_name + " does not answer";
            return false;
        }
        const Window root = DefaultRootWindow(x);
        XSelectInput(x, root, PropertyChangeMask);
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        m_wm = Spawn({"openbox", "--sm-disable"});
        // The window manager announces itself on the root window.
        bool up = false;
        pollfd xp{ConnectionNumber(x), POLLIN, 0};
        while (!up && m_wm > 0) {
            while (XPending(x)) {
                XEvent e;
                XNextEvent(x, &e);
                if (e.type == PropertyNotify && e.xproperty.atom == check) up = true;
            }
            if (!up && ::poll(&xp, 1, kDisplayStartMs) != 1) break;
        }
        XCloseDisplay(x);
        if (!up) {
            why = "openbox did not take the display";
            return false;
        }
        return true;
#endif
    }

    void Stop()
    {
        for (pid_t* pid : {&m_wm, &m_xvfb}) {
            if (*pid <= 0) continue;
            ::kill(*pid, SIGTERM);
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    }

private:
    static pid_t Spawn(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Their chatter stays out of the test's output.
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        return rc == 0 ? pid : -1;
    }

    pid_t m_xvfb = -1, m_wm = -1;
    std::string m_name;
};

CVirtualDisplay g_display;
std::string g_noDisplay = "the display was not started";
bool g_haveDisplay = false;

// The control's id: its own, or that of the control it is a part of.
std::string Id(QWidget* w)
{
    for (; w; w = w->parentWidget()) {
        bool number = false;
        w->objectName().toInt(&number);
        if (number) return w->objectName().toStdString();
    }
    return "?";
}

class KeyboardScenario : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_haveDisplay) GTEST_SKIP() << "no virtual display: " << g_noDisplay;
        ASSERT_TRUE(sim.Start({"--kx16", "2", "--locator-port", std::to_string(sim.BlockPort()), "--boot-ms", "50",
                               "--flash-ms", "50"}))
            << sim.Error();
        services = std::make_unique<Services>(sim.TelnetPort(), sim.FtpPort());
        std::string why;
        archive = archivekit::PackExample("kx16", work.Path(), why);
        ASSERT_FALSE(archive.empty()) << why;
    }

    // Real key presses, as the X server delivers them to the window that has its focus.
    static void Keys(std::initializer_list<const char*> keys)
    {
        std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers"};
        for (const char* k : keys) argv.emplace_back(k);
        const testrun::Result r = testrun::Run(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    static std::string Focus() { return Id(QApplication::focusWidget()); }
    // Presses key until the focus is on id.
    static bool TabTo(const char* key, const std::string& id)
    {
        for (int i = 0; i < kMaxTabs && Focus() != id; ++i) {
            const QWidget* before = QApplication::focusWidget();
            Keys({key});
            if (!WaitUntil([&] { return QApplication::focusWidget() != before; }, kStepMs)) return false;
        }
        return Focus() == id;
    }

    testenv::KxSimProcess sim;
    testenv::ScratchDir work;
    std::unique_ptr<Services> services;
    TestHost host;
    std::string archive;
};

TEST_F(KeyboardScenario, LoadFindAddUpgradeByKeyboardAlone)
{
    CDravistDlg dlg;
    host.SetMainWindow(&dlg);
    dlg.Locator().SetPort(sim.BlockPort());
    dlg.show();
    // The window manager gives the new window the keyboard.
    ASSERT_TRUE(WaitUntil([&] { return dlg.isActiveWindow(); }, kStepMs)) << "the window never got the focus";
    guitest::FileAnswer answer(archive);

    // Archive: Alt+C to the path, Tab to "&>>", Space; the search starts on its own.
    Keys({"alt+c"});
    ASSERT_TRUE(WaitUntil([&] { return Focus() == dlgid::kArchivePath; }, kStepMs)) << Focus();
    Keys({"Tab"});
    ASSERT_TRUE(WaitUntil([&] { return Focus() == dlgid::kBrowse; }, kStepMs)) << Focus();
    Keys({"space"});
    ASSERT_TRUE(WaitUntil([&] { return dlg.AdapterType() == CDravistDlg::TypeKx16 && !dlg.IsArchiveLoading(); }, kStepMs))
        << host.LastText();
    ASSERT_EQ(answer.requests.size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kFoundCount) == QStringLiteral("2"); }, 20000));

    // Device: Alt+E, then down and back up to the first.
    Keys({"alt+e"});
    ASSERT_TRUE(WaitUntil([&] { return Focus() == dlgid::kDevice; }, kStepMs)) << Focus();
    Keys({"Down", "Up"});
    ASSERT_TRUE(WaitUntil([&] { return Text(dlg, dlgid::kVersion) == QStringLiteral("2.10 (Demo firmware 2.10 for KX16 )"); },
                          kStepMs))
        << Text(dlg, dlgid::kVersion).toStdString();

    // Global upgrade settings: Alt+G, untick "Upgrade &bios" with Alt+B, Enter for OK.
    bool settingsDone = false;
    OnShown<CExSettingsDlg>([&](CExSettingsDlg* d) {
        auto* bios = C<QCheckBox>(d, CExSettingsDlg::kUpgradeBiosId);
        ASSERT_TRUE(WaitUntil([&] { return d->isActiveWindow(); }, kStepMs));
        const bool was = bios->isChecked();
        Keys({"alt+b"});
        ASSERT_TRUE(WaitUntil([&] { return bios->isChecked() != was; }, kStepMs));
        if (bios->isChecked()) {
            Keys({"alt+b"});
            ASSERT_TRUE(WaitUntil([&] { return !bios->isChecked(); }, kStepMs));
        }
        Keys({"Return"});
        ASSERT_TRUE(WaitUntil([&] { return !d->isVisible(); }, kStepMs));
        settingsDone = true;
    });
    Keys({"alt+g"});
    ASSERT_TRUE(WaitUntil([&] { return settingsDone; }, kStepMs + kShownLimitMs));

    // Found list: Tab to it, the first row, Alt+A; back to it, the next row, Alt+A.
    ASSERT_TRUE(TabTo("Tab", dlgid::kFoundList)) << Focus();
    Keys({"End", "Home"});  // the current row moves, and the selection with it
    auto* found = C<QListView>(&dlg, dlgid::kFoundList);
    ASSERT_TRUE(WaitUntil([&] {
        const auto rows = found->selectionModel()->selectedRows();
        return rows.size() == 1 && rows[0].row() == 0;
    }, kStepMs));
    Keys({"alt+a"});
    ASSERT_TRUE(WaitUntil([&] { return dlg.Actions().Count() == 1; }, kStepMs)) << host.LastText();
    ASSERT_TRUE(TabTo("shift+Tab", dlgid::kFoundList)) << Focus();
    Keys({"Down"});
    ASSERT_TRUE(WaitUntil([&] {
        const auto rows = found->selectionModel()->selectedRows();
        return rows.size() == 1 && rows[0].row() == 1;
    }, kStepMs));
    Keys({"alt+a"});
    ASSERT_TRUE(WaitUntil([&] { return dlg.Actions().Count() == 2; }, kStepMs)) << host.LastText();

    // "&UPGRADE": Alt+U; the run ends with both rows upgraded.
    Keys({"alt+u"});
    ASSERT_TRUE(WaitUntil([&] { return dlg.IsUpgradeRunning(); }, kStepMs));
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsUpgradeRunning(); }, kRunMs));
    std::set<std::string> addresses;
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(dlg, row, 4), QStringLiteral("NOBIOS"));
        EXPECT_EQ(Cell(dlg, row, 5), QStringLiteral("OK"));
        addresses.insert(dlg.Actions().At(row).par.szAddress);
    }
    for (const auto& d : sim.Devices()) {
        EXPECT_TRUE(addresses.count(d.address)) << d.address;
        EXPECT_EQ(testenv::ReadFile(d.Drive('a') + "/app/file02.bin"),
                  testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16/kx16_s/app/file02.bin"));
    }

    // The Tab order, as the keys walk it: left to right, top to bottom, round to the start.
    Keys({"alt+c"});
    ASSERT_TRUE(WaitUntil([&] { return Focus() == dlgid::kArchivePath; }, kStepMs)) << Focus();
    std::vector<std::string> order = {Focus()};
    for (int i = 0; i < kMaxTabs; ++i) {
        const QWidget* before = QApplication::focusWidget();
        Keys({"Tab"});
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() != before; }, kStepMs)) << Focus();
        if (Focus() == order.front()) break;
        if (Focus() != order.back()) order.push_back(Focus());
    }
    const std::vector<std::string> expected = {
        dlgid::kArchivePath, dlgid::kBrowse, dlgid::kDevice, dlgid::kAdapter, dlgid::kModel, dlgid::kVersion,
        dlgid::kManualIp, dlgid::kFoundList, dlgid::kFind, dlgid::kActionsList, dlgid::kAdd, dlgid::kGlobalSettings,
        dlgid::kUpgrade, dlgid::kLog, dlgid::kTimeouts, dlgid::kTools, dlgid::kHelp, dlgid::kClose};
    EXPECT_EQ(order, expected);
    host.SetMainWindow(nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    // Listing the tests needs no display.
    if (!listing) g_haveDisplay = g_display.Start(g_noDisplay);
    ::setenv("QT_QPA_PLATFORM", g_haveDisplay ? "xcb" : "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    g_display.Stop();
    return rc;
}
