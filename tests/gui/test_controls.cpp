// The small controls: the colour list draws each line's colour, the hex edit takes only hex digits,
// the read-only edit keeps its text, the status-bar progress bar sits after its label in its pane.
#include "GuiTest.h"

#include "controls/ColorListBox.h"
#include "controls/ColorStatic.h"
#include "controls/HexEdit.h"
#include "controls/ProgressBar.h"
#include "controls/ReadOnlyEdit.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QtTest/QTest>

namespace {

// Compares each channel separately, limits included. The tolerance allows for the blended pixels
// at the edges of smoothed text.
bool Near(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of the rectangle are within `tolerance` of the colour.
int CountNear(const QImage& img, const QRect& r, QColor c, int tolerance)
{
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
    // Clamping to the image keeps pixelColor in range, and a rectangle wholly outside gives 0.
    for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
            if (Near(img.pixelColor(x, y), c, tolerance)) ++n;
    return n;
}

// Shows a small list with one red and one plain line. The tests take a picture of it and count or
// sample pixels inside a line's rectangle, so they check what is really painted and not just the
// stored colour.
class ColourList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        list.resize(300, 120);
        list.AddLine(QStringLiteral("IIIIIIIIIIIIIIIIIIII red line"), 0x0000FF);  // 0x00BBGGRR: red
        list.AddLine(QStringLiteral("IIIIIIIIIIIIIIIIIIII plain line"), 0);
        list.show();
        // Lets the pending show and layout events run, so that the row rectangles and the picture
        // are up to date.
        QCoreApplication::processEvents();
    }
    // Grabs the viewport and not the whole list, because visualItemRect gives viewport
    // coordinates; a frame would shift every sample.
    QImage Picture() { return list.viewport()->grab().toImage(); }
    QRect Row(int i) { return list.visualItemRect(list.item(i)); }

    CColorListBox list;
};

TEST_F(ColourList, UnselectedLineIsDrawnInItsColourOnTheWindowBackground)
{
    const QImage img = Picture();
    const QRect row = Row(0);
    EXPECT_GT(CountNear(img, row, QColor(255, 0, 0), 40), 20);
    const QColor base = list.palette().color(QPalette::Base);
    // Two pixels from the right edge is past the end of the text, so this samples the background
    // alone.
    EXPECT_TRUE(Near(img.pixelColor(row.right() - 2, row.center().y()), base, 2));
    // The plain line has no red in it.
    EXPECT_EQ(CountNear(img, Row(1), QColor(255, 0, 0), 40), 0);
}

TEST_F(ColourList, SelectedLineHasItsColourAsBackgroundAndInvertedText)
{
    list.setCurrentRow(0);
    QCoreApplication::processEvents();
    const QImage img = Picture();
    const QRect row = Row(0);
    // The background is a plain fill, so the colour must match exactly.
    EXPECT_EQ(img.pixelColor(row.right() - 3, row.center().y()), QColor(255, 0, 0));
    // Inverting each channel of the red (255, 0, 0) gives (0, 255, 255), the expected text colour.
    EXPECT_GT(CountNear(img, row, QColor(0, 255, 255), 40), 20);
}

TEST_F(ColourList, ColourCanBeChangedPerLine)
{
    EXPECT_EQ(list.ItemColour(0), 0x0000FFu);
    // Recolours a line that is already on screen; the picture taken afterwards shows whether it
    // was painted again.
    list.SetItemColour(1, 0x00FF00);  // green
    EXPECT_EQ(list.ItemColour(1), 0x00FF00u);
    QCoreApplication::processEvents();
    EXPECT_GT(CountNear(Picture(), Row(1), QColor(0, 255, 0), 40), 20);
    // AddLine returns the index of the new line: two lines exist, so the third gets 2.
    EXPECT_EQ(list.AddLine(QStringLiteral("third")), 2);
}

TEST(HexEdit, TakesOnlyHexDigits)
{
    CHexEdit edit;
    // G, the dash, the blank and z are dropped one by one while the rest goes in. Letters keep the
    // case they were typed in.
    QTest::keyClicks(&edit, QStringLiteral("1aG-F9 z"));
    EXPECT_EQ(edit.text(), QStringLiteral("1aF9"));
    // Backspace is no hex digit, yet the filter has to let it through.
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("1aF"));
    QTest::keyClicks(&edit, QStringLiteral("bcdeABCDE0"));
    EXPECT_EQ(edit.text(), QStringLiteral("1aFbcdeABCDE0"));
}

TEST(ReadOnlyEdit, KeepsItsTextAndShowsItsColours)
{
    CReadOnlyEdit edit;
    // Only typing is blocked; the program itself can still set the text.
    edit.setText(QStringLiteral("1.4.4.0"));
    QTest::keyClicks(&edit, QStringLiteral("xyz"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), QStringLiteral("1.4.4.0"));
    EXPECT_TRUE(edit.isReadOnly());
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(0, 0, 0));

    // Colours are given with red in the low byte, so 0x0000FF comes back as QColor(255, 0, 0).
    edit.SetBkColour(0x0000FF);
    edit.SetTextColour(0xFFFFFF);
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(255, 0, 0));
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(255, 255, 255));
    edit.resize(120, 30);
    const QImage img = edit.grab().toImage();
    // Tolerance 0 counts only pure background. Text and frame take their share, so more than a
    // third of the area is enough.
    EXPECT_GT(CountNear(img, img.rect(), QColor(255, 0, 0), 0), img.width() * img.height() / 3);
}

TEST(ColorStatic, PaintsItsBackgroundAndUsesTheBoldFont)
{
    CColorStatic s(QStringLiteral("KX Varnok Control"));
    s.SetBkColour(0x00FF00);
    s.SetTextColour(0x0000FF);
    s.resize(200, 40);
    const QImage img = s.grab().toImage();
    // So close to the corner there is no text, only background.
    EXPECT_EQ(img.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_GT(CountNear(img, img.rect(), QColor(255, 0, 0), 40), 10);
    s.UseBoldFont();
    EXPECT_EQ(s.font().pixelSize(), 16);
    EXPECT_EQ(s.font().weight(), QFont::Black);
}

// Builds a status bar with three equally stretched panes. Each starts with a text of its own, so a
// test can tell whether a progress bar replaced it, restored it or left it empty.
class PaneBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bar.resize(600, 30);
        for (int i = 0; i < 3; ++i) {
            pane[i] = new QLabel(QStringLiteral("before %1").arg(i), &bar);
            bar.addPermanentWidget(pane[i], 1);
        }
        bar.show();
        QCoreApplication::processEvents();
    }
    QStatusBar bar;
    QLabel* pane[3];
};

TEST_F(PaneBar, SitsAfterItsLabelAndFollowsIt)
{
    // Here 50 is the bar's width in percent of the room left in the pane, and 100 is its maximum.
    auto progress = std::make_unique<CProgressBar>(pane[2], QStringLiteral("Data:"), 50, 100, true, 2);
    EXPECT_EQ(pane[2]->text(), QStringLiteral("Data:"));
    EXPECT_FALSE(progress->isVisible());  // shown by the first position
    progress->SetPos(40);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), 40);

    const QRect p = pane[2]->geometry();
    QRect r = progress->geometry();
    const int labelEnd = p.left() + pane[2]->fontMetrics().horizontalAdvance(QStringLiteral("Data:"));
    EXPECT_GT(r.left(), labelEnd);
    // QRect's right() is one less than the true edge, hence the + 1. The room from the bar's left
    // side to that edge is halved to match the 50 percent, give or take a pixel of rounding.
    EXPECT_NEAR(r.width(), (p.right() + 1 - r.left()) / 2, 1);
    EXPECT_EQ(r.top() - p.top(), p.height() / 10);

    // A longer label needs more room, so the bar has to move right with it.
    progress->SetLabel(QStringLiteral("Data: 100 %"));
    EXPECT_EQ(pane[2]->text(), QStringLiteral("Data: 100 %"));
    EXPECT_GT(progress->geometry().left(), r.left());

    // A position past the maximum is held at 100.
    progress->SetPos(1000);
    EXPECT_EQ(progress->value(), 100);
    // Destroying the bar gives the pane back the text it had before the bar was made.
    progress.reset();
    EXPECT_EQ(pane[2]->text(), QStringLiteral("before 2"));
}

TEST_F(PaneBar, InPaneZeroLeavesThePaneEmpty)
{
    {
        // The maximum is 10. From 1, nine steps reach 10, and the tenth goes past the end and
        // lands on 0.
        CProgressBar progress(pane[0], QString(), 100, 10, false, 0);
        progress.SetPos(1);
        EXPECT_EQ(progress.geometry().left(), pane[0]->geometry().left());
        for (int i = 0; i < 10; ++i) progress.StepIt();
        EXPECT_EQ(progress.value(), 0);  // stepping past the end starts again
    }
    // The pane stays empty here, unlike pane 2 above, which got its old text back.
    EXPECT_EQ(pane[0]->text(), QString());
}

} // namespace
