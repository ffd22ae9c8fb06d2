// The tab control with its pages, the quick list with its cell editor, the packet templates dialog
// and the mask dialog, driven by keys and control ids.
#include "GuiTest.h"

#include "controls/QuickEdit.h"
#include "controls/QuickList.h"
#include "controls/TabCtrlSSL.h"
#include "controls/TabPageSSL.h"
#include "rv05/ByteValueDlg.h"
#include "rv05/PktTemplatesDlg.h"
#include "rv05/RvControlIds.h"
#include "rv05/RvTemplate.h"

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <vector>

namespace {

using guitest::Control;

// Drives composite controls with synthetic keys and direct calls, then checks both what they
// display and what the owner's data became. The quick list keeps no texts in these tests: it asks
// a callback for each cell and reports finished edits through another, and the templates dialog
// offers the same pair as CellInfo and EndEdit. Focus, editor closing and scroll ranges settle in
// the event loop, so those checks poll with WaitUntil. The modal mask dialog is handled by a timer
// queued before it opens.
TEST(TabCtrlSSL, PagesTabsAndFocus)
{
    QDialog dlg;
    auto* tabs = new CTabCtrlSSL(&dlg);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dlg);
    ok->setDefault(true);
    // With OK as the default button, an Enter that escaped from a page would accept the dialog and
    // hide it, which is what the later visibility check would catch.
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(tabs);
    layout->addWidget(ok);
    // A null page is refused with -1 and adds no tab.
    EXPECT_EQ(tabs->AddSSLPage(QStringLiteral("none"), 1, nullptr), -1);
    EXPECT_EQ(tabs->count(), 0);
    QLineEdit* second[2];
    for (int i = 0; i < 2; ++i) {
        auto* page = new CTabPageSSL;
        auto* l = new QVBoxLayout(page);
        l->addWidget(new QLineEdit(page));
        second[i] = new QLineEdit(page);
        l->addWidget(second[i]);
        // The return value is the tab index (0, 1), while the ids 10 and 11 are separate numbers,
        // so a mix-up of the two would show.
        EXPECT_EQ(tabs->AddSSLPage(QStringLiteral("page %1").arg(i), 10 + i, page), i);
    }
    EXPECT_EQ(tabs->PageId(1), 11);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    // The second field is used because focus merely falling to the page's first field would then
    // not pass for a restored focus.
    second[0]->setFocus();
    ASSERT_TRUE(guitest::WaitUntil([&] { return second[0]->hasFocus(); }, 2000));
    // Enter in a page's field does not close the dialog.
    QTest::keyClick(second[0], Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    tabs->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(guitest::WaitUntil([&] { return second[0]->hasFocus(); }, 2000));

    // The leave check keeps the current tab.
    tabs->SetLeaveCheck([](int) { return false; });
    // The check answers false, so the switch to tab 1 is undone or refused and the index must
    // still be 0.
    tabs->setCurrentIndex(1);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

// A list of one row and two cells whose texts the owner keeps.
struct ListOwner
{
    // Both callbacks capture this, so a ListOwner must stay where it was built. The texts are
    // initialised before this body runs, so the callbacks can read them at once.
    ListOwner()
    {
        list.SetGrid(1, {QStringLiteral("No."), QStringLiteral("1.")}, {60, 30});
        list.SetCellInfo([this](tagQUICKCELL& c) {
            c.text = texts[size_t(c.subItem)];
            c.editable = c.subItem == 1;
        });
        list.SetEndEdit([this](int, int column, const QString& text, bool cancelled) {
            // A cancelled edit must not reach the texts; the Escape case relies on this.
            if (!cancelled) texts[size_t(column)] = text;
        });
        list.show();
        list.setFocus();
        list.SetActiveColumn(1);
    }
    CQuickList list;
    std::vector<QString> texts{QStringLiteral("No. 1"), QStringLiteral("U")};
};

TEST(QuickList, EditorTakesTwoAllowedCharactersAndEscapeKeepsTheCell)
{
    // Each case types into a fresh editor over "U", ends it with the given key and names the text
    // the owner must then hold. For "gS" the g is refused and the S replaces the selected U.
    struct Case
    {
        const char* name;
        const char* typed;
        Qt::Key end;
        const char* after;
    } cases[] = {
        {"three characters keep two", "1f3", Qt::Key_Return, "1f"},
        {"letters outside the set are refused", "gS", Qt::Key_Return, "S"},
        {"Escape leaves the cell", "AB", Qt::Key_Escape, "U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListOwner owner;
        QApplication::setActiveWindow(&owner.list);
        QTest::keyClick(&owner.list, Qt::Key_Return);
        auto* editor = owner.list.findChild<CQuickEdit*>();
        ASSERT_NE(editor, nullptr);
        // The old text is selected on opening, so the first accepted character replaces it rather
        // than being appended.
        EXPECT_EQ(editor->selectedText(), QStringLiteral("U"));
        QTest::keyClicks(editor, QLatin1String(c.typed));
        QTest::keyClick(editor, c.end);
        // The delegate ends its editor from the event loop.
        EXPECT_TRUE(guitest::WaitUntil([&] { return !owner.list.IsEditing(); }, 2000));
        EXPECT_EQ(owner.texts[1], QLatin1String(c.after));
    }
    // Scrolling the list ends the editor with its text.
    {
        ListOwner owner;
        // The columns need 60 + 30 = 90 pixels, so a width of 60 forces a horizontal scroll range.
        owner.list.resize(60, 80);
        // The scroll range follows the new size once the view has laid itself out.
        ASSERT_TRUE(guitest::WaitUntil([&] { return owner.list.horizontalScrollBar()->maximum() > 0; }, 2000));
        QTest::keyClick(&owner.list, Qt::Key_F2);
        auto* editor = owner.list.findChild<CQuickEdit*>();
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("7"));
        // Opening the editor scrolled its cell into view: the list scrolls the other way.
        QScrollBar* bar = owner.list.horizontalScrollBar();
        // Setting the value the bar already has would emit no change and leave the editor open, so
        // the end it is not at is chosen.
        bar->setValue(bar->value() == bar->maximum() ? bar->minimum() : bar->maximum());
        EXPECT_TRUE(guitest::WaitUntil([&] { return !owner.list.IsEditing(); }, 2000));
        EXPECT_EQ(owner.texts[1], QStringLiteral("7"));
    }
    // Column 0 is not editable: no editor opens.
    ListOwner owner;
    owner.list.SetActiveColumn(0);
    EXPECT_FALSE(owner.list.EditActiveCell());
}

// Tab goes from list to list and on to the buttons; the arrows move the active cell.
TEST(PktTemplatesDlg, TabLeavesAListAndTheArrowsMoveItsCell)
{
    CPktTemplatesDlg dlg;
    dlg.SetMode(CPktTemplatesDlg::ModeRequests | CPktTemplatesDlg::ModeResponses);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    auto* requests = Control<CQuickList>(&dlg, rvid::RequestList);
    auto* responses = Control<CQuickList>(&dlg, rvid::ResponseList);
    requests->setFocus();
    ASSERT_TRUE(guitest::WaitUntil([&] { return requests->hasFocus(); }, 2000));
    requests->setCurrentIndex(requests->model()->index(0, 1));
    QTest::keyClick(requests, Qt::Key_Right);
    EXPECT_EQ(requests->currentIndex().column(), 2);
    QTest::keyClick(requests, Qt::Key_Down);
    EXPECT_EQ(requests->currentIndex().row(), 1);
    QTest::keyClick(requests, Qt::Key_Tab);
    EXPECT_TRUE(guitest::WaitUntil([&] { return responses->hasFocus(); }, 2000))
        << "the focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    // The ignored-packet list is disabled in this mode: the next Tab reaches a button.
    QTest::keyClick(responses, Qt::Key_Tab);
    EXPECT_TRUE(guitest::WaitUntil([&] { return qobject_cast<QPushButton*>(QApplication::focusWidget()) != nullptr; }, 2000));
}

TEST(PktTemplatesDlg, CellsShowTheTemplatesAndTheModeEnablesTheLists)
{
    CPktTemplatesDlg dlg;
    // Every row gets a 1 at offsets 3, 5, 7 and so on, one for each position; row 1 also gets the
    // fixed state in its first byte.
    std::vector<uint8_t> table(CRvTemplate::kTableSize, 0);
    for (int r = 0; r < int(CRvTemplate::kCount); ++r)
        for (int p = 0; p < CRvTemplate::kPositions; ++p) CRvTemplate::At(table.data(), r)[3 + 2 * p] = 1;
    CRvTemplate::At(table.data(), 1)[0] = CRvTemplate::StateFixed;
    for (int l = 0; l < CPktTemplatesDlg::Lists; ++l) dlg.SetTable(l, table.data());
    // The mode is a set of bits: two groups are asked for, and the ignored group stays disabled.
    dlg.SetMode(CPktTemplatesDlg::ModeRequests | CPktTemplatesDlg::ModeResponses);
    EXPECT_TRUE(Control<QGroupBox>(&dlg, rvid::RequestGroup)->isEnabled());
    EXPECT_FALSE(Control<QGroupBox>(&dlg, rvid::IgnoredGroup)->isEnabled());

    // Asks for a cell as a list would: row and column go in, and CellInfo fills in the rest.
    auto cell = [&](int list, int row, int column) {
        tagQUICKCELL c;
        c.item = row;
        c.subItem = column;
        dlg.CellInfo(list, c);
        return c;
    };
    // Rows count from 0 but labels from 1, so row 2 reads "No. 3".
    EXPECT_EQ(cell(0, 2, 0).text, QStringLiteral("No. 3"));
    EXPECT_EQ(cell(0, 1, 0).check, tagQUICKCELL::CheckedGrey);
    EXPECT_FALSE(cell(0, 1, 1).editable);
    // A fixed template's check box does not react.
    dlg.CheckClicked(0, 1);
    EXPECT_EQ(CRvTemplate::State(CRvTemplate::At(dlg.GetTable(0).data(), 1)), CRvTemplate::StateFixed);

    dlg.CheckClicked(CPktTemplatesDlg::Responses, 0);
    EXPECT_EQ(cell(1, 0, 0).check, tagQUICKCELL::Checked);
    // Column 0 holds the label, so column 2 is position 1 of the template. The neighbouring cells
    // must keep their own texts and colours.
    dlg.EndEdit(CPktTemplatesDlg::Responses, 0, 2, QStringLiteral("ST"));
    EXPECT_EQ(cell(1, 0, 1).text, QStringLiteral("X"));
    EXPECT_EQ(cell(1, 0, 2).text, QStringLiteral("ST"));
    EXPECT_EQ(cell(1, 0, 2).bkColour, CRvTemplate::kStateFullColour);
    EXPECT_EQ(cell(1, 0, 3).text, QStringLiteral("U"));
    EXPECT_EQ(cell(1, 0, 3).bkColour, CRvTemplate::kUnusedColour);

    // The right click opens the mask of the state byte; its OK stores the new mask.
    QTimer::singleShot(0, [] {
        // This runs inside the modal loop that EditMask starts. The timer has to be queued first,
        // because EditMask does not return until the mask dialog is closed.
        auto* mask = qobject_cast<CByteValueDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(mask, nullptr);
        auto* bits = Control<QListWidget>(mask, rvid::MaskBits);
        // Item 0 is the lowest bit, so clearing it turns a full mask of 0xFF into 0xFE, and the
        // cell changes from the full-state colour to the plain state colour.
        bits->item(0)->setCheckState(Qt::Unchecked);
        mask->accept();
    });
    dlg.EditMask(CPktTemplatesDlg::Responses, 0, 2);
    uint8_t v = 0;
    CRvTemplate::Cell(CRvTemplate::At(dlg.GetTable(1).data(), 0), 1, &v);
    EXPECT_EQ(v, 0xFE);
    EXPECT_EQ(cell(1, 0, 2).bkColour, CRvTemplate::kStateColour);
}

TEST(ByteValueDlg, BitsHexAndDecimalFollowEachOther)
{
    guitest::BoxRecorder host;
    CByteValueDlg dlg(0x81);
    dlg.SetHost(&host);
    auto* bits = Control<QListWidget>(&dlg, rvid::MaskBits);
    auto* hex = Control<QLineEdit>(&dlg, rvid::MaskHex);
    auto* dec = Control<QLineEdit>(&dlg, rvid::MaskDec);
    EXPECT_EQ(hex->text(), QStringLiteral("81"));
    EXPECT_EQ(dec->text(), QStringLiteral("129"));
    for (int b = 0; b < 8; ++b) EXPECT_EQ(bits->item(b)->checkState() == Qt::Checked, b == 0 || b == 7) << b;
    // 300 is out of range: said, and the field shows the value again.
    dec->selectAll();
    QTest::keyClicks(dec, QStringLiteral("300"));
    EXPECT_EQ(dlg.Value(), 30);
    ASSERT_FALSE(host.Boxes().empty());
    EXPECT_EQ(host.Boxes().back().text, "Please enter an integer between 0 and 255.");
    EXPECT_EQ(dec->text(), QStringLiteral("30"));
    hex->selectAll();
    QTest::keyClicks(hex, QStringLiteral("0f"));
    EXPECT_EQ(dlg.Value(), 0x0F);
    EXPECT_EQ(dec->text(), QStringLiteral("15"));
    EXPECT_EQ(bits->item(3)->checkState(), Qt::Checked);
    EXPECT_EQ(bits->item(4)->checkState(), Qt::Unchecked);
}

} // namespace
