// The main window read at the sizes a technician uses (1024x768, maximised): the actions list's
// columns as wide as what they hold with the last one stretched, every cell's full text as its
// tool tip, the status-bar panes whole, and no button or label cut.
#include "MainWindowKit.h"

#include "controls/IpAddressCtrl.h"
#include "controls/ProgressBar.h"

#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <filesystem>
#include <QScreen>
#include <QStatusBar>
#include <QTreeView>

using namespace mainwin;
using guitest::WaitUntil;

namespace {

class MainWindowLayout : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.SetMainWindow(&dlg);
        dlg.Locator().SetPort(9);  // nobody answers there
    }
    void TearDown() override { host.SetMainWindow(nullptr); }

    // A KX12 archive under a long path and rows whose texts fill every column.
    void FillRows()
    {
        const std::string folder = "a folder with a long name for the archives of the test";
        std::filesystem::create_directories(services.Dir() / folder);
        Load(dlg, ManifestArchive(services.Dir(), folder + "/kx12-upgrade-archive.kxa",
                                  "[Version]\ndravist=1,4,4,0\nadapter=kx12\narchive_name=k.bin\nversion=1.00\n"
                                  "version_ex=Old\n[Devices]\nALL=S:1\n"
                                  "sup_devices=ALL\n"));
        ASSERT_EQ(dlg.AdapterType(), CDravistDlg::TypeKx12) << host.LastText();
        auto* ip = C<CIpAddressCtrl>(&dlg, dlgid::kIpAddress);
        for (const char* a : {"127.0.0.101", "127.0.0.102", "127.0.0.103"}) {
            ASSERT_TRUE(ip->SetAddress(QLatin1String(a)));
            C<QPushButton>(&dlg, dlgid::kAdd)->click();
        }
        ASSERT_EQ(dlg.Actions().Count(), 3) << host.LastText();
    }

    Services services;
    TestHost host;
    CDravistDlg dlg;
};

// The width the list's delegate asks for the cell.
int CellHint(const QTreeView& view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    return view.itemDelegateForIndex(index)->sizeHint(option, index).width();
}

// Every visible button and label at least as large as it asks to be.
void ExpectNothingCut(const QWidget& window)
{
    for (auto* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w))) continue;
        const QSize want = w->minimumSizeHint().expandedTo(QSize(0, w->sizeHint().height()));
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString() << " " << w->metaObject()->className();
        EXPECT_GE(w->height(), want.height()) << w->objectName().toStdString() << " " << w->metaObject()->className();
    }
}

TEST_F(MainWindowLayout, ColumnsTipsAndPanesAreWholeAtEverySize)
{
    FillRows();
    auto* view = C<QTreeView>(&dlg, dlgid::kActionsList);
    struct Case
    {
        const char* name;
        QSize size;  // empty: maximised
    } cases[] = {{"default", dlg.size()}, {"1024x768", QSize(1024, 768)}, {"maximised", QSize()},
                 {"smallest", dlg.minimumSizeHint()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size.isEmpty()) dlg.showMaximized();
        else {
            dlg.showNormal();
            dlg.resize(c.size);
        }
        ASSERT_TRUE(WaitUntil([&] { return c.size.isEmpty() ? dlg.isMaximized() : dlg.size() == c.size; }));
        QCoreApplication::processEvents();
        const int last = view->model()->columnCount() - 1;
        int total = 0;
        bool shortened = false;
        std::vector<int> wants;
        for (int col = 0; col <= last; ++col) {
            int want = view->header()->sectionSizeHint(col);
            for (int row = 0; row < view->model()->rowCount(); ++row)
                want = std::max(want, CellHint(*view, view->model()->index(row, col)));
            // Only the archive path and the version may give way, and only as far as the others need.
            const bool yields = col == CActionList::ColSource || col == CActionList::ColVersion;
            if (yields && view->columnWidth(col) < want) shortened = true;
            else EXPECT_GE(view->columnWidth(col), want) << "column " << col;
            total += view->columnWidth(col);
            wants.push_back(want);
        }
        // The last column takes what is left. Shortened columns gave way just enough for every
        // column to be in sight, or as far as they go.
        EXPECT_GE(total, view->viewport()->width());
        // "Res" is in sight unless the yielding columns could give no more.
        const bool yieldedAll = view->columnWidth(CActionList::ColSource) == CDravistDlg::kMinShortenedWidth &&
                                view->columnWidth(CActionList::ColVersion) <= CDravistDlg::kMinShortenedWidth;
        EXPECT_TRUE(view->header()->sectionViewportPosition(last) + wants[size_t(last)] <= view->viewport()->width() ||
                    yieldedAll)
            << "\"Res\" at " << view->header()->sectionViewportPosition(last) << " px in a list of "
            << view->viewport()->width() << " px";
        if (shortened) {
            EXPECT_TRUE(total <= view->viewport()->width() ||
                        (view->columnWidth(CActionList::ColSource) == CDravistDlg::kMinShortenedWidth &&
                         view->columnWidth(CActionList::ColVersion) <= CDravistDlg::kMinShortenedWidth))
                << "columns " << total << " px in a list of " << view->viewport()->width() << " px";
        }
        for (int row = 0; row < view->model()->rowCount(); ++row)
            for (int col = 0; col <= last; ++col) {
                const QModelIndex i = view->model()->index(row, col);
                EXPECT_EQ(i.data(Qt::ToolTipRole).toString().toStdString(), i.data().toString().toStdString()) << row << "," << col;
            }
        EXPECT_EQ(C<QLineEdit>(&dlg, dlgid::kArchivePath)->toolTip().toStdString(), dlg.ArchivePath().toStdString());
        // The status bar and its panes keep their full height inside the window.
        EXPECT_GE(dlg.StatusBar()->height(), dlg.StatusBar()->sizeHint().height());
        for (int p = 0; p < 3; ++p) {
            QLabel* pane = dlg.StatusPane(p);
            EXPECT_GE(pane->height(), pane->sizeHint().height()) << "pane " << p;
            const QRect inWindow(pane->mapTo(&dlg, QPoint(0, 0)), pane->size());
            EXPECT_TRUE(dlg.rect().contains(inWindow)) << "pane " << p;
        }
        ExpectNothingCut(dlg);
    }
}

}  // namespace
