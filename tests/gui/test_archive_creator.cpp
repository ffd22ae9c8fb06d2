// "Archive creator" (template 139): access codes, Caps Lock warning, the folder list with the model
// check, create and unpack through the buttons, and the command-line mode.
#include "ArchiveKit.h"
#include "ControlIds.h"
#include "GuiTest.h"
#include "TestEnv.h"

#include "ArchiveCreator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>

using guitest::Control;

namespace {

// Drives the archive creator through its own controls, found by id: a code goes in first, then
// folders, then the action button is pressed. Outcomes are read from the list, the boxes recorded
// in the host and the files in the scratch folder. Each dialog is a local of its test and gets the
// fixture's host before it is shown, so the host outlives it. Create and unpack go on after the
// click returns, so a test waits for IsBusy to turn false before it reads results.
class CreatorDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folders a and b have the same adapter and differ in model, so one list takes both;
        // the rv05 folder has another adapter and is refused after either of them. It also lies
        // outside "in", so that the command-line test over "in" finds exactly two folders.
        archivekit::UpgradeFolder a, b, other;
        b.model = "T";
        other.adapter = "rv05";
        a.files = {{"Main Files/x.txt", "x"}};
        archivekit::MakeUpgradeFolder(dir / "in/a", a);
        archivekit::MakeUpgradeFolder(dir / "in/b", b);
        archivekit::MakeUpgradeFolder(dir / "rv05", other);
        // With no process host set, a box found in the recorder can only have come through the
        // host handed to the dialog.
        ASSERT_EQ(theHost, nullptr);
    }
    // Goes through the OK button, as typing alone unlocks nothing. It works once per dialog: a
    // wrong code closes the window, and an accepted one disables OK.
    void Unlock(CArchiveCreator& dlg, const std::string& code)
    {
        Control<QLineEdit>(&dlg, dlgid::kCreatorCode)->setText(QString::fromStdString(code));
        Control<QPushButton>(&dlg, dlgid::kOk)->click();
    }
    // Replaces whatever the folder field holds, so a path left there by a refused folder does not
    // disturb the next call. The click handles the folder before it returns, and callers count the
    // rows at once.
    void Add(CArchiveCreator& dlg, const std::string& folder)
    {
        Control<QLineEdit>(&dlg, dlgid::kCreatorFolder)->setText(QString::fromStdString(folder));
        Control<QPushButton>(&dlg, dlgid::kCreatorAdd)->click();
    }
    // Qt calls a widget visible only when its window is shown as well. Before show() this returns
    // false for each id, and a check that a control is hidden would prove nothing.
    bool Shown(CArchiveCreator& dlg, const char* id) { return Control<QWidget>(&dlg, id)->isVisible(); }
    int Rows(CArchiveCreator& dlg) { return Control<QListWidget>(&dlg, dlgid::kCreatorList)->count(); }

    testenv::ConfigScope config;
    archivekit::TmpFilesScope tmp;
    testenv::ScratchDir dir;
    // Boxes pile up over all dialogs of one test, so a test reads back() for the latest one and
    // index 0 only while a single box is expected.
    guitest::BoxRecorder host;  // handed to each dialog; the process has no host
};

TEST_F(CreatorDialog, LockedUntilACodeIsAccepted)
{
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Archive creator");
    EXPECT_TRUE(Shown(dlg, dlgid::kCreatorCode));
    EXPECT_TRUE(Shown(dlg, dlgid::kCreatorNoTools));
    for (const char* id : {dlgid::kCreatorArchive, dlgid::kCreatorBrowseArchive, dlgid::kCreatorFolder, dlgid::kCreatorBrowseFolder,
                           dlgid::kCreatorCreate, dlgid::kCreatorProgress, dlgid::kCreatorList, dlgid::kCreatorAdd, dlgid::kCreatorRemove,
                           dlgid::kCreatorClear, dlgid::kCreatorPassed})
        EXPECT_FALSE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kCreatorCode)->echoMode(), QLineEdit::Password);
    // A single wrong code ends the dialog, without a second try and without a box.
    Unlock(dlg, "not the code");
    // A fresh QDialog already has the result Rejected, so it is the visibility check after this
    // that shows the dialog was closed.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(CreatorDialog, CapsLockWarning)
{
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    auto* code = Control<QLineEdit>(&dlg, dlgid::kCreatorCode);
    auto* warning = Control<QLabel>(&dlg, dlgid::kCreatorCaps);
    EXPECT_EQ(warning->text(), "");
    // The state of Caps Lock is inferred from the letter and Shift together: a capital without
    // Shift means it is on. sendEvent delivers at once, so the label can be read on the next line
    // without a wait.
    QKeyEvent upper(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    QApplication::sendEvent(code, &upper);
    EXPECT_EQ(warning->text(), "CAPS LOCK is turned on!");
    // The opposite pair says the same: a small letter typed with Shift held also means Caps Lock
    // is on, so the warning stays.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("a"));
    QApplication::sendEvent(code, &shifted);
    EXPECT_EQ(warning->text(), "CAPS LOCK is turned on!");
    // The Caps Lock key itself carries no letter. Pressed while the warning is up, it clears it,
    // and the small letter without Shift that follows must not bring it back.
    QKeyEvent caps(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
    QApplication::sendEvent(code, &caps);
    EXPECT_EQ(warning->text(), "");
    QKeyEvent lower(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(code, &lower);
    EXPECT_EQ(warning->text(), "");
}

TEST_F(CreatorDialog, PassedTextShowsWholeAtTheDefaultSize)
{
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    Unlock(dlg, CArchiveCreatorEngine::CreateCode());
    auto* passed = Control<QLineEdit>(&dlg, dlgid::kCreatorPassed);
    // The field gets its real width only when the layout has run, and the measurement below
    // depends on that width.
    ASSERT_TRUE(guitest::WaitUntil([&] { return passed->isVisible() && passed->width() > 0; }));
    QCoreApplication::processEvents();
    // With the cursor at the end, a text wider than the field scrolls its start out of sight.
    passed->setCursorPosition(int(passed->text().size()));
    // Asks which character lies 4 pixels from the left edge. Index 0 means the start is still in
    // view although the cursor is at the end; a scrolled text would give a higher index.
    EXPECT_EQ(passed->cursorPositionAt(QPoint(4, passed->height() / 2)), 0)
        << "field " << passed->width() << " px, text "
        << passed->fontMetrics().horizontalAdvance(passed->text()) << " px";
}

TEST_F(CreatorDialog, CreateModeBuildsTheArchive)
{
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    Unlock(dlg, CArchiveCreatorEngine::CreateCode());
    EXPECT_FALSE(Shown(dlg, dlgid::kCreatorCode));
    EXPECT_TRUE(Shown(dlg, dlgid::kCreatorPassed));
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kCreatorPassed)->text(), "User passed authentification test");
    // With OK disabled, no second code can be entered, so the mode stays as the first one set it.
    EXPECT_FALSE(Control<QPushButton>(&dlg, dlgid::kOk)->isEnabled());
    EXPECT_FALSE(Shown(dlg, dlgid::kCreatorNoTools));
    for (const char* id : {dlgid::kCreatorArchive, dlgid::kCreatorBrowseArchive, dlgid::kCreatorFolder, dlgid::kCreatorBrowseFolder,
                           dlgid::kCreatorCreate, dlgid::kCreatorProgress, dlgid::kCreatorList, dlgid::kCreatorAdd, dlgid::kCreatorRemove,
                           dlgid::kCreatorClear})
        EXPECT_TRUE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLabel>(&dlg, dlgid::kCreatorFolderLabel)->text(), "Input folder(s)");
    EXPECT_EQ(Control<QPushButton>(&dlg, dlgid::kCreatorCreate)->text(), "&Create");

    Add(dlg, dir / "in/a");
    EXPECT_EQ(Rows(dlg), 1);
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kCreatorFolder)->text(), "");
    // The first row decides the adapter for the whole list. Here that is kx16, so rv05 adds no row
    // and gives exactly one box.
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "First added folder is kx16, but this is rv05.\n It cannot be added to list");
    EXPECT_EQ(host.Boxes()[0].title, "Dravist");
    // Emptying the list also drops the adapter it was bound to: the same rv05 folder that was
    // refused above is now taken as the first.
    Control<QPushButton>(&dlg, dlgid::kCreatorClear)->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    // Remove works on the current row, so one is selected first.
    Control<QListWidget>(&dlg, dlgid::kCreatorList)->setCurrentRow(0);
    Control<QPushButton>(&dlg, dlgid::kCreatorRemove)->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "in/a");
    Add(dlg, dir / "in/b");
    EXPECT_EQ(Rows(dlg), 2);

    Control<QLineEdit>(&dlg, dlgid::kCreatorArchive)->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QPushButton>(&dlg, dlgid::kCreatorCreate)->click();
    // LastResult, the closing box and the progress value belong to the finished build, so they are
    // read only after this wait.
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg.IsBusy(); }, 60000)) << "the build never ended";
    EXPECT_EQ(dlg.LastResult(), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "out.kxa"));
    EXPECT_EQ(host.Boxes().back().title, "Create archive");
    EXPECT_EQ(host.Boxes().back().type, HB_OK | HB_ICONINFORMATION);
    EXPECT_EQ(Control<QProgressBar>(&dlg, dlgid::kCreatorProgress)->value(), 100);

    // Unpack mode of another dialog gives the folders back.
    CArchiveCreator un;
    un.SetHost(&host);
    un.show();
    Unlock(un, CArchiveCreatorEngine::UnpackCode());
    EXPECT_EQ(Control<QPushButton>(&un, dlgid::kCreatorCreate)->text(), "&Unpack");
    EXPECT_EQ(Control<QLabel>(&un, dlgid::kCreatorFolderLabel)->text(), "Output folder");
    for (const char* id : {dlgid::kCreatorAdd, dlgid::kCreatorRemove, dlgid::kCreatorClear}) EXPECT_FALSE(Shown(un, id)) << id;
    Control<QLineEdit>(&un, dlgid::kCreatorArchive)->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QLineEdit>(&un, dlgid::kCreatorFolder)->setText(QString::fromStdString(dir / "back"));
    Control<QPushButton>(&un, dlgid::kCreatorCreate)->click();
    ASSERT_TRUE(guitest::WaitUntil([&] { return !un.IsBusy(); }, 60000)) << "the unpack never ended";
    // The list fills in this mode too: it has one row for each folder unpacked, here a and b.
    EXPECT_EQ(Rows(un), 2);
    EXPECT_EQ(host.Boxes().back().text, "Unpacked 2 archives");
    // Each folder comes back under its own name, so in/a lands in back/a with its subfolder and
    // the space in its name kept.
    EXPECT_EQ(testenv::ReadFile(dir / "back/a/Main Files/x.txt"), "x");
}

// A long build runs on the worker: the dialog takes a key at once, and Escape (Cancel) stops the
// build and leaves nothing of the new archive.
TEST_F(CreatorDialog, EscapeStopsALongBuildAndLeavesNoArchive)
{
    archivekit::UpgradeFolder big;
    archivekit::MakeUpgradeFolder(dir / "big/a", big);
    // Far more than a build does between two events: many files that do not compress, so that
    // the progress moves and the archive is written all along.
    const std::string noise = testenv::SeededBytes(32 * 1024, 7);
    std::filesystem::create_directories(dir / "big/a/Main Files");
    // 2000 files of 32 KiB make about 65.5 million bytes. The number added at the end keeps any
    // two files from being identical.
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(testenv::WriteFile(dir / ("big/a/Main Files/f" + std::to_string(i) + ".bin"), noise + std::to_string(i)));
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    Unlock(dlg, CArchiveCreatorEngine::CreateCode());
    Add(dlg, dir / "big/a");
    Control<QLineEdit>(&dlg, dlgid::kCreatorArchive)->setText(QString::fromStdString(dir / "out.kxa"));
    // Starts at 1 because 0 is the result of a successful build, so an untouched value cannot pass
    // for one.
    int finished = 1;
    QObject::connect(&dlg, &CArchiveCreator::Finished, [&](int r) { finished = r; });
    Control<QPushButton>(&dlg, dlgid::kCreatorCreate)->click();
    auto* progress = Control<QProgressBar>(&dlg, dlgid::kCreatorProgress);
    // The second condition ends the wait early if the build is already over; the next check then
    // tells the two cases apart and prints the result.
    ASSERT_TRUE(guitest::WaitUntil([&] { return progress->value() > 0 || !dlg.IsBusy(); }, 60000));
    ASSERT_TRUE(dlg.IsBusy()) << "the build ended before it could be stopped: " << dlg.LastResult() << " "
                              << (host.Boxes().empty() ? std::string() : host.Boxes().back().text);
    EXPECT_FALSE(Control<QWidget>(&dlg, dlgid::kCreatorCreate)->isEnabled());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg.isVisible(); }, 30000)) << "Escape did not stop the build";
    // Read as soon as the window is gone, so Finished must be emitted no later than the dialog
    // hides.
    EXPECT_EQ(finished, CArchiveCreatorEngine::kErrStopped);
    // The test put only folders at the top level, so any plain file there is the new archive or a
    // partial one.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
    // The folders were left as they were found.
    EXPECT_FALSE(std::filesystem::exists(dir / "big/a/crc.ini"));
}

TEST_F(CreatorDialog, CommandLineMode)
{
    CArchiveCreator dlg;
    dlg.SetHost(&host);
    dlg.show();
    // No code is entered and nothing is waited for: the call returns when the archive is complete.
    // The -l folder is the parent, and its subfolders a and b become the two rows.
    EXPECT_EQ(dlg.RunCommandLine("-t:" + (dir / "cl.kxa") + " -l:" + (dir / "in")), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "cl.kxa"));
    EXPECT_TRUE(host.Boxes().empty());
    for (const char* id : {dlgid::kCreatorArchive, dlgid::kCreatorBrowseArchive, dlgid::kCreatorFolder, dlgid::kCreatorBrowseFolder,
                           dlgid::kCreatorCreate, dlgid::kCreatorList, dlgid::kCreatorAdd, dlgid::kCreatorRemove, dlgid::kCreatorClear, dlgid::kCancel})
        EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    EXPECT_EQ(Rows(dlg), 2);
    // Without -l the call gives -1. With -l naming in/a, which is an upgrade folder itself and not
    // a parent of any, it gives -2.
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa")), -1);
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa") + " -l:" + (dir / "in/a")), -2);
}

}  // namespace
