// The main window by keyboard alone: Tab walks the controls left to right and top to bottom, every
// stop shows that it has the focus, and every labelled control is reached with its accelerator.
#include "MainWindowKit.h"

#include "controls/IpAddressCtrl.h"

#include <QImage>
#include <QStatusBar>
#include <map>
#include <QTest>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

class MainWindowKeyboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(9);  // nobody answers there
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &dlg; }));
        // A KX16 archive enables the most controls; typed addresses, so the address control too.
        Load(dlg, ManifestArchive(services.Dir(), "k.kxa", Kx16Manifest("kx16")));
        dlg.StopSearch();
        C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
    }
    void TearDown() override { host.SetMainWindow(nullptr); }

    // The control's id: its own, or that of the control it is a part of (the address fields).
    static std::string Id(QWidget* w)
    {
        for (; w; w = w->parentWidget()) {
            bool number = false;
            w->objectName().toInt(&number);
            if (number) return w->objectName().toStdString();
        }
        return "?";
    }

    // The ids of the focus stops, Tab after Tab from the archive path until it comes round again.
    std::vector<std::string> TabStops()
    {
        C<QLineEdit>(&dlg, dlgid::kArchivePath)->setFocus();
        std::vector<std::string> order;
        for (int i = 0; i < kMaxStops; ++i) {
            const std::string id = Id(QApplication::focusWidget());
            if (!order.empty() && id == order.front()) break;
            if (order.empty() || order.back() != id) order.push_back(id);  // the address control's fields
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        return order;
    }
    static constexpr int kMaxStops = 60;

    Services services;
    TestHost host;
    CDravistDlg dlg;
};

TEST_F(MainWindowKeyboard, TabOrderReadsLeftToRightTopToBottom)
{
    // Archive group, then the connection beside it; found adapters, then the actions beside them;
    // the log; the bottom row from left to right.
    const std::vector<std::string> expected = {
        dlgid::kArchivePath, dlgid::kBrowse, dlgid::kDevice,   dlgid::kAdapter, dlgid::kModel,
        dlgid::kVersion,     dlgid::kIpAddress, dlgid::kManualIp, dlgid::kFoundList, dlgid::kFind,
        dlgid::kActionsList, dlgid::kAdd,    dlgid::kGlobalSettings, dlgid::kUpgrade, dlgid::kLog,
        dlgid::kTimeouts,    dlgid::kTools,  dlgid::kHelp,      dlgid::kClose};
    EXPECT_EQ(TabStops(), expected);
}

TEST_F(MainWindowKeyboard, EveryStopShowsItsFocus)
{
    const std::vector<std::string> stops = TabStops();
    ASSERT_GT(stops.size(), 2u);
    for (size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE(stops[i]);
        auto* w = guitest::Control<QWidget>(&dlg, stops[i].c_str());
        ASSERT_NE(w, nullptr);
        auto* other = guitest::Control<QWidget>(&dlg, stops[(i + 1) % stops.size()].c_str());
        other->setFocus();
        QCoreApplication::processEvents();
        const QImage without = w->grab().toImage();
        w->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()));
        const QImage with = w->grab().toImage();
        EXPECT_NE(with, without) << "the control looks the same with the focus and without";
    }
}

// The accelerator of a text ("&Find" -> 'F'), or 0.
QChar Mnemonic(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toUpper();
        ++i;
    }
    return QChar();
}

TEST_F(MainWindowKeyboard, EveryLabelledControlHasItsOwnAccelerator)
{
    std::map<QChar, std::string> taken;
    auto take = [&](QChar key, const std::string& who) {
        EXPECT_FALSE(key.isNull()) << who << " has no accelerator";
        if (key.isNull()) return;
        EXPECT_TRUE(taken.emplace(key, who).second) << who << " and " << taken[key] << " share " << key.toLatin1();
    };
    for (QLabel* l : dlg.findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().trimmed().isEmpty() || dlg.StatusBar()->isAncestorOf(l) ||
            l->objectName() == QLatin1String(dlgid::kFoundCount) || qobject_cast<CIpAddressCtrl*>(l->parentWidget()))
            continue;
        const std::string who = "label " + l->text().toStdString();
        EXPECT_NE(l->buddy(), nullptr) << who;
        take(Mnemonic(l->text()), who);
    }
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>())
        if (b->isVisible() && b->objectName() != QLatin1String(dlgid::kClose)) take(Mnemonic(b->text()), "button " + b->text().toStdString());

    // Alt and the key reach the field.
    struct Case
    {
        Qt::Key key;
        const char* field;
    } cases[] = {{Qt::Key_C, dlgid::kArchivePath}, {Qt::Key_E, dlgid::kDevice},  {Qt::Key_R, dlgid::kAdapter},
                 {Qt::Key_M, dlgid::kModel},       {Qt::Key_V, dlgid::kVersion}, {Qt::Key_I, dlgid::kIpAddress}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        C<QPushButton>(&dlg, dlgid::kHelp)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), c.key, Qt::AltModifier);
        EXPECT_EQ(Id(QApplication::focusWidget()), c.field);
    }
}

}  // namespace
