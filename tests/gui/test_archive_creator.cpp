// "Archive creator" (template 139): access codes, Caps Lock warning, the folder list with the model
// check, create and unpack through the buttons, and the command-line mode.
#include "ArchiveKit.h"
#include "GuiTest.h"
#include "TestEnv.h"

#include "ArchiveCreator.h"
#include "ArchiveCreatorHook.h"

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
        Control<QLineEdit>(&dlg, "1069")->setText(QString::fromStdString(code));
        Control<QPushButton>(&dlg, "1")->click();
    }
    void Add(CArchiveCreator& dlg, const std::string& folder)
    {
        Control<QLineEdit>(&dlg, "1077")->setText(QString::fromStdString(folder));
        Control<QPushButton>(&dlg, "1092")->click();
    }
    bool Shown(CArchiveCreator& dlg, const char* id) { return Control<QWidget>(&dlg, id)->isVisible(); }
    int Rows(CArchiveCreator& dlg) { return Control<QListWidget>(&dlg, "1091")->count(); }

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
    EXPECT_TRUE(Shown(dlg, "1069"));
    EXPECT_TRUE(Shown(dlg, "1082"));
    for (const char* id : {"1071", "1074", "1077", "1073", "1078", "1080", "1091", "1092", "1093", "1021", "1075"})
        EXPECT_FALSE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLineEdit>(&dlg, "1069")->echoMode(), QLineEdit::Password);
    Unlock(dlg, "not the code");
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(CreatorDialog, CapsLockWarning)
{
    CArchiveCreator dlg;
    dlg.show();
    auto* code = Control<QLineEdit>(&dlg, "1069");
    auto* warning = Control<QLabel>(&dlg, "1083");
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
    EXPECT_FALSE(Shown(dlg, "1069"));
    EXPECT_TRUE(Shown(dlg, "1075"));
    EXPECT_EQ(Control<QLineEdit>(&dlg, "1075")->text(), "User passed authentification test");
    EXPECT_FALSE(Control<QPushButton>(&dlg, "1")->isEnabled());
    EXPECT_FALSE(Shown(dlg, "1082"));
    for (const char* id : {"1071", "1074", "1077", "1073", "1078", "1080", "1091", "1092", "1093", "1021"})
        EXPECT_TRUE(Shown(dlg, id)) << id;
    EXPECT_EQ(Control<QLabel>(&dlg, "1076")->text(), "Input folder(s)");
    EXPECT_EQ(Control<QPushButton>(&dlg, "1078")->text(), "&Create");

    Add(dlg, dir / "in/a");
    EXPECT_EQ(Rows(dlg), 1);
    EXPECT_EQ(Control<QLineEdit>(&dlg, "1077")->text(), "");
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "First added folder is kx16, but this is rv05.\n It cannot be added to list");
    EXPECT_EQ(host.Boxes()[0].title, "Dravist");
    Control<QPushButton>(&dlg, "1021")->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "rv05");
    EXPECT_EQ(Rows(dlg), 1);
    Control<QListWidget>(&dlg, "1091")->setCurrentRow(0);
    Control<QPushButton>(&dlg, "1093")->click();
    EXPECT_EQ(Rows(dlg), 0);
    Add(dlg, dir / "in/a");
    Add(dlg, dir / "in/b");
    EXPECT_EQ(Rows(dlg), 2);

    Control<QLineEdit>(&dlg, "1071")->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QPushButton>(&dlg, "1078")->click();
    EXPECT_TRUE(std::filesystem::exists(dir / "out.kxa"));
    EXPECT_EQ(host.Boxes().back().title, "Create archive");
    EXPECT_EQ(host.Boxes().back().type, HB_OK | HB_ICONINFORMATION);
    EXPECT_EQ(Control<QProgressBar>(&dlg, "1080")->value(), 100);

    // Unpack mode of another dialog gives the folders back.
    CArchiveCreator un;
    un.show();
    Unlock(un, CArchiveCreatorEngine::UnpackCode());
    EXPECT_EQ(Control<QPushButton>(&un, "1078")->text(), "&Unpack");
    EXPECT_EQ(Control<QLabel>(&un, "1076")->text(), "Output folder");
    for (const char* id : {"1092", "1093", "1021"}) EXPECT_FALSE(Shown(un, id)) << id;
    Control<QLineEdit>(&un, "1071")->setText(QString::fromStdString(dir / "out.kxa"));
    Control<QLineEdit>(&un, "1077")->setText(QString::fromStdString(dir / "back"));
    Control<QPushButton>(&un, "1078")->click();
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
    for (const char* id : {"1071", "1074", "1077", "1073", "1078", "1091", "1092", "1093", "1021", "2"})
        EXPECT_FALSE(Control<QWidget>(&dlg, id)->isEnabled()) << id;
    EXPECT_EQ(Rows(dlg), 2);
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa")), -1);
    EXPECT_EQ(RunArchiveCreatorCommandLine("-t:" + (dir / "x.kxa") + " -l:" + (dir / "in/a")), -2);
}

}  // namespace
