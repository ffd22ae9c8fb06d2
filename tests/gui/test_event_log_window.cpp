// The event log as the main window shows it: the list box 1033, the status-bar panes and bars,
// the 100 ms tick, Clear, the export file and the wait note.
#include "ControlIds.h"
#include "GuiTest.h"
#include "TestEnv.h"

#include "CloseSearchDlg.h"
#include "DravistDlg.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "controls/ColorListBox.h"
#include "controls/ProgressBar.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

using guitest::Control;

namespace {

// The window creates the log and publishes it as theInfoLog. Text added there waits in a queue,
// and OnLogTick moves it into the list box and the status-bar panes. Tests add entries, call the
// tick by hand and compare what is on screen with what is still queued.
class EventLogWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dlg = std::make_unique<CDravistDlg>();
        // With the timer running, any event processing in a test could take an entry from the
        // queue and upset the counts.
        dlg->LogTimer()->stop();  // the test drives the ticks itself
        list = Control<CColorListBox>(dlg.get(), dlgid::kLog);
        ASSERT_NE(list, nullptr);
        // The tests write through the global, so it has to be the log of this very window.
        ASSERT_EQ(theInfoLog, dlg->Log());
    }

    std::vector<std::string> Shown() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(list->LineText(i).toStdString());
        return out;
    }

    // The labels are found by object name, "pane0" to "pane2": connection status, file progress
    // and data progress.
    QString Pane(int i) const { return Control<QLabel>(dlg.get(), ("pane" + std::to_string(i)).c_str())->text(); }

    std::unique_ptr<CDravistDlg> dlg;
    CColorListBox* list = nullptr;
};

TEST_F(EventLogWindow, EachTickShowsExactlyOneQueuedEntryInOrder)
{
    theInfoLog->AddLine("first", kLogPlain);
    theInfoLog->AddLine("second", kLogError);
    theInfoLog->AddLine("=", kLogProgress);
    for (int i = 1; i <= 3; ++i) {
        dlg->OnLogTick();
        EXPECT_EQ(list->count(), i);
        EXPECT_EQ(theInfoLog->QueuedCount(), size_t(3 - i));
    }
    dlg->OnLogTick();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"first", "second", std::string(39, '-')}));
    EXPECT_EQ(list->ItemColour(0), 0u);
    EXPECT_EQ(list->ItemColour(1), LogRGB(255, 0, 0));
    EXPECT_EQ(list->ItemColour(2), LogRGB(126, 128, 87));
}

TEST_F(EventLogWindow, TheWindowsTimerDrainsEvery100ms)
{
    EXPECT_EQ(dlg->LogTimer()->interval(), CDravistDlg::kLogTickMs);
    EXPECT_EQ(CDravistDlg::kLogTickMs, 100);
    dlg->LogTimer()->start();
    for (int i = 0; i < 5; ++i) theInfoLog->AddTextF(kLogPlain, "line %d", i);
    // Not all at once: after the first tick some lines are still queued.
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->count() >= 1; }));
    EXPECT_LT(list->count(), 5);
    ASSERT_TRUE(guitest::WaitUntil([&] { return list->count() == 5; }));
    EXPECT_EQ(list->LineText(4), QStringLiteral("line 4"));
}

TEST_F(EventLogWindow, NewestLineIsScrolledIntoView)
{
    dlg->resize(600, 400);
    dlg->show();
    for (int i = 0; i < 200; ++i) theInfoLog->AddTextF(kLogPlain, "line %d", i);
    theInfoLog->DrainAll();
    QCoreApplication::processEvents();
    const QRect last = list->visualItemRect(list->item(199));
    EXPECT_TRUE(list->viewport()->rect().intersects(last));
}

TEST_F(EventLogWindow, ClearEmptiesTheListAndKeepsTheQueue)
{
    theInfoLog->AddLine("shown before", kLogPlain);
    dlg->OnLogTick();
    theInfoLog->AddLine("queued 1", kLogPlain);
    theInfoLog->AddLine("queued 2", kLogPlain);
    dlg->ClearLog();
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(theInfoLog->QueuedCount(), 2u);
    dlg->OnLogTick();
    dlg->OnLogTick();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"queued 1", "queued 2"}));
}

TEST_F(EventLogWindow, StatusTextIsSetThenAppended)
{
    EXPECT_EQ(Pane(0), QStringLiteral("No connection"));
    theInfoLog->SetStatusText("Connecting");
    theInfoLog->AppendStatusText(" to 127.0.0.1");
    // Two ticks leave room for the set and the append to be handled separately. Neither adds a
    // line to the list.
    dlg->OnLogTick();
    dlg->OnLogTick();
    EXPECT_EQ(Pane(0), QStringLiteral("Connecting to 127.0.0.1"));
    EXPECT_EQ(list->count(), 0);
}

TEST_F(EventLogWindow, ProgressLabelsAndBars)
{
    CProgressBar* data = dlg->DataBar();
    CProgressBar* file = dlg->FileBar();
    EXPECT_EQ(Pane(1), QStringLiteral("Files:"));
    EXPECT_EQ(Pane(2), QStringLiteral("Data:"));
    EXPECT_EQ(data->maximum(), 100);

    struct Step { int data, file; const char* dataLabel; const char* fileLabel; };
    const Step steps[] = {
        // Nothing changed yet: the bars keep the labels they were made with.
        {0, 0, "Data:", "Files:"},
        {50, 25, "Data: 50 %", "File: 25 %"},
        {0, 25, "Data:", "File: 25 %"},
        {0, 0, "Data:", "File:"},
        {100, 100, "Data: 100 %", "File: 100 %"},
    };
    // The order of the steps matters, because the bars keep their state between rounds. In the
    // first round 0 is no change, so "Files:" stays; after 25, going back to 0 gives "File:"
    // without a percentage.
    for (const Step& s : steps) {
        theInfoLog->SetDataProgress(s.data);
        theInfoLog->SetFileProgress(s.file);
        // One tick is enough for both values, so progress does not wait its turn as queued lines
        // do.
        dlg->OnLogTick();
        EXPECT_EQ(Pane(2), QLatin1String(s.dataLabel)) << s.data;
        EXPECT_EQ(Pane(1), QLatin1String(s.fileLabel)) << s.file;
        EXPECT_EQ(data->value(), s.data);
        EXPECT_EQ(file->value(), s.file);
    }
    EXPECT_EQ(data->value(), data->maximum());
}

TEST_F(EventLogWindow, ExportWritesCrLfBeforeEachLine)
{
    testenv::ScratchDir dir;
    guitest::BoxRecorder host;
    dlg->SetHost(&host);

    EXPECT_EQ(dlg->ExportLogTo(QString::fromStdString(dir / "empty.log")), 0);
    EXPECT_EQ(testenv::ReadFile(dir / "empty.log"), "");

    theInfoLog->AddLine("a", kLogPlain);
    theInfoLog->AddLine("b", kLogError);
    theInfoLog->AddLine("still queued", kLogPlain);
    dlg->OnLogTick();
    dlg->OnLogTick();
    const std::string path = dir / "export.log";
    testenv::WriteFile(path, "an older, longer content that must go");
    EXPECT_EQ(dlg->ExportLogTo(QString::fromStdString(path)), 0);
    EXPECT_EQ(testenv::ReadFile(path), "\r\na\r\nb");
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(EventLogWindow, ExportFailureShowsTheErrorBox)
{
    testenv::ScratchDir dir;
    guitest::BoxRecorder host;
    dlg->SetHost(&host);
    ASSERT_EQ(theHost, nullptr);  // the box must go to the window's host, not the process's
    theInfoLog->AddLine("a", kLogPlain);
    dlg->OnLogTick();
    EXPECT_EQ(dlg->ExportLogTo(QString::fromStdString(dir / "no-such-folder/export.log")), -1);
    auto boxes = host.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "File exception during the exporting");
    EXPECT_EQ(boxes[0].title, "Dravist: Error");
    EXPECT_EQ(boxes[0].type & 0xF0, unsigned(HB_ICONERROR));
}

TEST_F(EventLogWindow, WaitNoteOnlyOnceTheWindowMadeIt)
{
    CUiHost host;
    host.Install();
    host.SetMainWindow(dlg.get());
    dlg->resize(600, 400);
    dlg->show();

    // No note has been made yet, so the request must do nothing at all, and the cursor must stay
    // as it was too.
    theInfoLog->ShowWaitNote(186);
    EXPECT_EQ(dlg->WaitNote(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The note starts with a text of its own, which ShowWaitNote then replaces with the string of
    // the given number.
    CCloseSearchDlg* note = dlg->CreateWaitNote();
    EXPECT_EQ(note->Text(), QStringLiteral("Closing searching procedure..."));
    theInfoLog->ShowWaitNote(186);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->Text().toStdString(), LoadResString(186));
    const QPoint centre = dlg->mapToGlobal(dlg->rect().center());
    const QPoint noteCentre = note->frameGeometry().center();
    // Allows a few pixels for rounding when one rectangle is centred on another.
    EXPECT_LE((centre - noteCentre).manhattanLength(), 4);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    theInfoLog->HideWaitNote();
    EXPECT_FALSE(note->isVisible());
    // Qt keeps override cursors on a stack for the whole application, so one left behind would
    // show the wait cursor in every window.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EventLogWindow, LogMenuOffersExportAndClear)
{
    dlg->resize(600, 400);
    dlg->show();
    theInfoLog->AddLine("a", kLogPlain);
    dlg->OnLogTick();
    // Choose "Clear" (32787) from the log's pop-up as soon as it shows.
    QTimer::singleShot(0, [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* exportAct = menu->findChild<QAction*>(QLatin1String(dlgid::kCmdExportLog));
        QAction* clearAct = menu->findChild<QAction*>(QLatin1String(dlgid::kCmdClearLog));
        ASSERT_NE(exportAct, nullptr);
        EXPECT_EQ(exportAct->text(), QStringLiteral("Export ..."));
        ASSERT_NE(clearAct, nullptr);
        EXPECT_EQ(clearAct->text(), QStringLiteral("Clear"));
        clearAct->trigger();
        menu->close();
    });
    // A right click in the list: the request reaches the window, which picks the log's pop-up.
    const QPoint at = list->viewport()->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
    EXPECT_EQ(list->count(), 0);
}

TEST(EventLogWindowLife, TheWindowOwnsTheLog)
{
    {
        CDravistDlg dlg;
        EXPECT_NE(theInfoLog, nullptr);
        theInfoLog->AddLine("left in the queue", kLogPlain);
    }
    EXPECT_EQ(theInfoLog, nullptr);
}

} // namespace
