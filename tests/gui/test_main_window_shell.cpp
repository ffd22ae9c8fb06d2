// The main window's frame: Escape does not close it, "Close" ends it with the cancel result, Enter
// on a button presses it, the About entry, Help at context 29; and the start-up refusal's box.
#include "ControlIds.h"
#include "GuiTest.h"
#include "TestEnv.h"

#include "AboutDlg.h"
#include "DravistApp.h"
#include "DravistDlg.h"
#include "HelpLauncher.h"
#include "app/ResStrings.h"
#include "app/SingleInstanceLock.h"
#include "controls/ColorListBox.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <cstdlib>
#include <sys/stat.h>

using guitest::Control;

namespace {

TEST(MainWindowShell, EscapeIsSwallowedAndCloseCancels)
{
    CDravistDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("KX Varnok Control"));
    dlg.show();
    // QDialog closes on Escape by default, so staying visible shows that the window handles the
    // key itself. keyClick delivers the key before it returns, which allows the check straight
    // after it.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());

    auto* close = Control<QPushButton>(&dlg, dlgid::kCancel);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    close->setFocus();
    QTest::keyClick(&dlg, Qt::Key_Return);  // Enter on a button presses it
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(MainWindowShell, EnterElsewhereMovesTheFocusOn)
{
    CDravistDlg dlg;
    dlg.show();
    // The window is made active first, as keyboard focus in Qt belongs to the active window.
    QApplication::setActiveWindow(&dlg);
    auto* list = Control<CColorListBox>(&dlg, dlgid::kLog);
    list->setFocus();
    // Without this precondition the last check would also pass if the list had never had the
    // focus.
    ASSERT_EQ(dlg.focusWidget(), list);
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.focusWidget(), list);
}

TEST(MainWindowShell, AboutEntryOutsideTheLogAndHelpAtContext29)
{
    CDravistDlg dlg;
    dlg.resize(600, 400);
    dlg.show();
    QString aboutText, aboutTitle;
    // The pop-up runs its own event loop, so the code that inspects it is queued before the menu
    // opens and runs while it is up.
    QTimer::singleShot(0, [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failed ASSERT leaves only this lambda, not the test; the text comparison below then
        // fails as well.
        ASSERT_NE(menu, nullptr);
        QAction* about = menu->findChild<QAction*>(QStringLiteral("about"));
        ASSERT_NE(about, nullptr);
        aboutText = about->text();
        // The pop-up is closed before the entry is triggered, so the About box does not open
        // beneath it. The box is modal too, which is why its closing is queued before the trigger.
        menu->close();
        // Open the About box from the entry and close it again.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
                aboutTitle = box->windowTitle();
                box->accept();
            }
        });
        about->trigger();
    });
    auto* body = dlg.Body();
    dlg.ShowContextMenu(body->mapToGlobal(QPoint(1, 1)));
    EXPECT_EQ(aboutText.toStdString(), LoadResString(101));
    EXPECT_EQ(aboutTitle, QStringLiteral("About KX Varnok Control"));

    std::vector<QUrl> opened;
    CHelpLauncher::SetOpener([&](const QUrl& url) { opened.push_back(url); return true; });
    Control<QPushButton>(&dlg, dlgid::kHelp)->click();
    CHelpLauncher::SetOpener({});
    ASSERT_EQ(opened.size(), 1u);
    // Only the file name is compared, as the help folder depends on the installation.
    EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).fileName(), QStringLiteral("29.html"));
}

TEST(AppStartupInProcess, SecondCopyShowsMessage186AndAnswersMinus10)
{
    testenv::ScratchDir dir;
    ASSERT_EQ(::mkdir((dir / "run").c_str(), 0700), 0);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because setenv may invalidate the pointer from getenv. The pointer
    // itself serves later only to tell an unset variable from an empty one.
    const std::string saved = oldRuntime ? oldRuntime : "";
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    // The refusal has to appear as a box, so the variable that marks a run without a user must not
    // be set.
    unsetenv("DRAVIST_NONINTERACTIVE");

    // Plays the first copy of the program and must stay alive until Run has returned, since it
    // holds the lock that Run is refused.
    CSingleInstanceLock first(CDravistApp::kLockName);
    ASSERT_EQ(first.Acquire(), 0);

    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer clicker;
    // Run blocks while its box is open, so a repeating timer looks for the box from inside that
    // event loop, notes its contents and presses OK to let Run return.
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        }
    });
    clicker.start(10);
    int code = 0;
    {
        // The inner block destroys the application object before the checks below, one of which
        // expects that no host is left registered.
        CDravistApp app;
        code = app.Run("");
        EXPECT_EQ(app.ExitCode(), -10);
    }
    clicker.stop();
    if (oldRuntime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");

    EXPECT_EQ(code, -10);
    EXPECT_EQ(text.toStdString(), LoadResString(186));
    EXPECT_EQ(title, QStringLiteral("Dravist"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(theHost, nullptr);
}

TEST(AppStartupInProcess, LockThatCannotBeTakenSaysWhy)
{
    testenv::ScratchDir dir;
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "", savedTmp = oldTmp ? oldTmp : "";
    // With the runtime folder unset, the lock's path comes from TMPDIR. Both variables must be in
    // place before LockPath is asked, or the test would prepare a different folder from the one
    // Run uses.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.Path().c_str(), 1);
    unsetenv("DRAVIST_NONINTERACTIVE");
    // The lock's folder exists, but others may write into it.
    const std::string path = CSingleInstanceLock::LockPath(CDravistApp::kLockName);
    // Cuts the path at its last slash: "/tmp/a/lock" gives "/tmp/a".
    const std::string folder = path.substr(0, path.rfind('/'));
    // The mode given to mkdir is reduced by the umask, so the open permissions are set by a
    // separate chmod.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ::chmod(folder.c_str(), 0777);

    QString text;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    clicker.start(10);
    int code = 0;
    {
        CDravistApp app;
        code = app.Run("");
    }
    clicker.stop();
    // No else branch is needed: a variable that was unset before the test is still unset here.
    if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1);
    else unsetenv("TMPDIR");

    EXPECT_EQ(code, -10);
    EXPECT_TRUE(text.startsWith(QStringLiteral("The program cannot start: "))) << text.toStdString();
    // The message has to name the folder concerned, so that the user can tell which one to
    // correct.
    EXPECT_TRUE(text.contains(QString::fromStdString(folder))) << text.toStdString();
}

} // namespace
