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
#include <filesystem>

using guitest::Control;

namespace {

class CreatorDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::UpgradeFolder a, b, other;
        b.model = "T";
        other.adapter = "rv05";
        a.files = {{"Main Files/x.txt", "x"}};
        archivekit::MakeUpgradeFolder(dir / "in/a", a);
        archivekit::MakeUpgradeFolder(dir / "in/b", b);
        archivekit::MakeUpgradeFolder(dir / "rv05", other);
    }
    void Unlock(CArchiveCreator& dlg, const std::string& code)
    {
        Control<QLineEdit>(&dlg, IDC_CREATOR_CODE)->setText(QString::fromStdString(code));
        Control<QPushButton>(&dlg, IDC_OK)->click();
    }
    void Add(CArchiveCreator& dlg, const std::string& folder)
    {
        Control<QLineEdit>(&dlg, IDC_CREATOR_FOLDER)->setText(QString::fromStdString(folder));
        Control<QPushButton>(&dlg, IDC_CREATOR_ADD)->click();
    }
    bool Shown(CArchiveCreator& dlg, const char* id) { return Control<QWidget>(&dlg, id)->isVisible(); }
    int Rows(CArchiveCreator& dlg) { return Control<QListWidget>(&dlg, IDC_CREATOR_LIST)->count(); }

    testenv::ConfigScope config;
    archivekit::TmpFilesScope tmp;
    testenv::ScratchDir dir;
    guitest::RecordingHost host;
};

TEST_F(CreatorDialog, LockedUntilACodeIsAccepted)
{
    CArchiveCreator dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Archive creator");
    EXPECT_TRUE(Shown(dlg, IDC_CREATOR_CODE));
    EXPECT_TRUE(Shown(dlg, IDC_CREATOR_NO_TOOLS));
    for (const char* id : {IDC_CREATOR_ARCHIVE, IDC_CREATOR_BROWSE_ARCHIVE, IDC_CREATOR_FOLDER, IDC_CREATOR_BROWSE_FOLDER,
                           IDC_CREATOR_CREATE, IDC_CREATOR_PROGRESS, IDC_CREATOR_LIST, IDC_CREATOR_ADD, IDC_CREATOR_REMOVE,
                           IDC_CREATOR_CLEAR, IDC_CREATOR_PASSED})
        EXPECT_FALSE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLineEdit>(&dlg, IDC_CREATOR_CODE)->echoMode(), QLineEdit::Password);
    Unlock(dlg, "not the code");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(CreatorDialog, CapsLockWarning)
{
    CArchiveCreator dlg;
    dlg.show();
    auto* code = Control<QLineEdit>(&dlg, IDC_CREATOR_CODE);
    auto* warning = Control<QLabel>(&dlg, IDC_CREATOR_CAPS);
    EXPECT_EQ(warning->text(), "");
    QKeyEvent upper(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    QApplication::sendEvent(code, &upper);
    EXPECT_EQ(warning->text(), "CAPS LOCK is turned on!");
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("a"));
    QApplication::sendEvent(code, &shifted);
    EXPECT_EQ(warning->text(), "CAPS LOCK is turned on!");
    QKeyEvent caps(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier);
    QApplication::sendEvent(code, &caps);
    EXPECT_EQ(warning->text(), "");
    QKeyEvent lower(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(code, &lower);
    EXPECT_EQ(warning->text(), "");
}

TEST_F(CreatorDialog, CreateModeBuildsTheArchive)
{
    CArchiveCreator dlg;
    dlg.show();
    Unlock(dlg, CArchiveCreatorEngine::CreateCode());
    EXPECT_FALSE(Shown(dlg, IDC_CREATOR_CODE));
    EXPECT_TRUE(Shown(dlg, IDC_CREATOR_PASSED));
    EXPECT_EQ(Control<QLineEdit>(&dlg, IDC_CREATOR_PASSED)->text(), "User passed authentification test");
    EXPECT_FALSE(Control<QPushButton>(&dlg, IDC_OK)->isEnabled());
    EXPECT_FALSE(Shown(dlg, IDC_CREATOR_NO_TOOLS));
    for (const char* id : {IDC_CREATOR_ARCHIVE, IDC_CREATOR_BROWSE_ARCHIVE, IDC_CREATOR_FOLDER, IDC_CREATOR_BROWSE_FOLDER,
                           IDC_CREATOR_CREATE, IDC_CREATOR_PROGRESS, IDC_CREATOR_LIST, IDC_CREATOR_ADD, IDC_CREATOR_REMOVE,
                           IDC_CREATOR_CLEAR})
        EXPECT_TRUE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLabel>(&dlg, IDC_CREATOR_FOLDER_LABEL)->text(), "Input folder(s)");
    EXPECT_EQ(Control<QPushButton>(&dlg, IDC_CREATOR_CREATE)->text(), "&Create");

    Add(dlg, dir / "in/a");
    EXPECT_EQ(Rows(dlg), 1);
    EXPECT_EQ(Control<QLineEdit>(&dlg, IDC_CREATOR_FOLDER)->text(), "");
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "First added folder is kx16, but this is rv05.\n It cannot be added to list");
    EXPECT_EQ(host.Boxes()[0].title, "Dravist");
    Control<QPushButton>(&dlg, IDC_CREATOR_CLEAR)->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    Control<QListWidget>(&dlg, IDC_CREATOR_LIST)->setCurrentRow(0);
    Control<QPushButton>(&dlg, IDC_CREATOR_REMOVE)->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "in/a");
    Add(dlg, dir / "in/b");
    EXPECT_EQ(Rows(dlg), 2);

    Control<QLineEdit>(&dlg, IDC_CREATOR_ARCHIVE)->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QPushButton>(&dlg, IDC_CREATOR_CREATE)->click();
    EXPECT_TRUE(std::filesystem::exists(dir / "out.kxa"));
    EXPECT_EQ(host.Boxes().back().title, "Create archive");
    EXPECT_EQ(host.Boxes().back().type, HB_OK | HB_ICONINFORMATION);
    EXPECT_EQ(Control<QProgressBar>(&dlg, IDC_CREATOR_PROGRESS)->value(), 100);

    // Unpack mode of another dialog gives the folders back.
    CArchiveCreator un;
    un.show();
    Unlock(un, CArchiveCreatorEngine::UnpackCode());
    EXPECT_EQ(Control<QPushButton>(&un, IDC_CREATOR_CREATE)->text(), "&Unpack");
    EXPECT_EQ(Control<QLabel>(&un, IDC_CREATOR_FOLDER_LABEL)->text(), "Output folder");
    for (const char* id : {IDC_CREATOR_ADD, IDC_CREATOR_REMOVE, IDC_CREATOR_CLEAR}) EXPECT_FALSE(Shown(un, id)) << id;
    Control<QLineEdit>(&un, IDC_CREATOR_ARCHIVE)->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QLineEdit>(&un, IDC_CREATOR_FOLDER)->setText(QString::fromStdString(dir / "back"));
    Control<QPushButton>(&un, IDC_CREATOR_CREATE)->click();
    EXPECT_EQ(Rows(un), 2);
    EXPECT_EQ(host.Boxes().back().text, "Unpacked 2 archives");
    EXPECT_EQ(testenv::ReadFile(dir / "back/a/Main Files/x.txt"), "x");
}

TEST_F(CreatorDialog, CommandLineMode)
{
    CArchiveCreator dlg;
    dlg.show();
    EXPECT_EQ(dlg.RunCommandLine("-t:" + (dir / "cl.kxa") + " -l:" + (dir / "in")), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "cl.kxa"));
    EXPECT_TRUE(host.Boxes().empty());
    for (const char* id : {IDC_CREATOR_ARCHIVE, IDC_CREATOR_BROWSE_ARCHIVE, IDC_CREATOR_FOLDER, IDC_CREATOR_BROWSE_FOLDER,
                           IDC_CREATOR_CREATE, IDC_CREATOR_LIST, IDC_CREATOR_ADD, IDC_CREATOR_REMOVE, IDC_CREATOR_CLEAR, IDC_CANCEL})
        EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    EXPECT_EQ(Rows(dlg), 2);
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa")), -1);
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa") + " -l:" + (dir / "in/a")), -2);
}

}  // namespace
