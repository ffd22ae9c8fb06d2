// The About box, the wait window, the TcpWindowSize dialog and the help pages.
#include "ControlIds.h"
#include "GuiTest.h"

#include "AboutDlg.h"
#include "CloseSearchDlg.h"
#include "HelpLauncher.h"
#include "SetTcpWndSizeDlg.h"
#include "controls/ColorStatic.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

using guitest::Control;

namespace {

// Drives small dialogs that are built on the stack and never shown: child controls are fetched by
// id through Control, clicked or read, and the dialog's texts, flags and result are compared. Each
// test makes its own dialog. The help test instead replaces the static page opener of
// CHelpLauncher with one that records URLs, so no browser is needed, and puts it back at the end.
TEST(SetTcpWndSizeDlg, ShowsBothValuesAndNaForNoOldValue)
{
    CSetTcpWndSizeDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Kx12 communication"));
    dlg.SetValues(0, 64240);
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kTcpOldSize)->text(), QStringLiteral("n/a"));
    // The new size appears in decimal and as eight hex digits: 0xFAF0 is 64000 + 240 = 64240. An
    // old value of 0 gives "n/a" instead.
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kTcpNewSize)->text(), QStringLiteral("64240 (0x0000FAF0)"));
    dlg.SetValues(-1, 32768);
    // Only 0 counts as no value; -1 is formatted as its 32-bit two's complement pattern.
    EXPECT_EQ(Control<QLineEdit>(&dlg, dlgid::kTcpOldSize)->text(), QStringLiteral("-1 (0xFFFFFFFF)"));
    EXPECT_TRUE(Control<QLineEdit>(&dlg, dlgid::kTcpOldSize)->isReadOnly());
    EXPECT_EQ(Control<QPushButton>(&dlg, dlgid::kOk)->text(), QStringLiteral("Set and Restart"));
    Control<QPushButton>(&dlg, dlgid::kOk)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(CloseSearchDlg, ColouredLineWithoutTitle)
{
    CCloseSearchDlg dlg;
    auto* line = Control<CColorStatic>(&dlg, dlgid::kCloseSearchText);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("Closing searching procedure..."));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    dlg.SetText(QStringLiteral("Please wait ..."));
    EXPECT_EQ(dlg.Text(), QStringLiteral("Please wait ..."));
}

TEST(AboutDlg, NameAndVersionInTheColouredStatic)
{
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About KX Varnok Control"));
    auto* name = Control<CColorStatic>(&dlg, "nameVersion");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("KX Varnok Control\n v 1.4.4.0"));
    Control<QPushButton>(&dlg, dlgid::kOk)->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST(HelpLauncher, OpensThePageOfTheContextElseTheContents)
{
    ASSERT_TRUE(QFileInfo::exists(CHelpLauncher::HelpFolder() + QStringLiteral("/index.html")));
    std::vector<QUrl> opened;
    // The lambda holds a reference to the local vector, so the opener must be reset before this
    // test returns. Its true is the success that Show hands back.
    CHelpLauncher::SetOpener([&](const QUrl& url) { opened.push_back(url); return true; });
    EXPECT_TRUE(CHelpLauncher::Show(29));
    EXPECT_TRUE(CHelpLauncher::Show(9999));  // no page of its own
    EXPECT_TRUE(CHelpLauncher::Show());
    CHelpLauncher::SetOpener({});
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).fileName(), QStringLiteral("29.html"));
    EXPECT_EQ(QFileInfo(opened[1].toLocalFile()).fileName(), QStringLiteral("index.html"));
    EXPECT_EQ(QFileInfo(opened[2].toLocalFile()).fileName(), QStringLiteral("index.html"));
}

} // namespace
