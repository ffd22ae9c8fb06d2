/*
 * Checks what CCtrlInfoLog hands to its view. Lines, status text and progress wait on the log
 * until Drain or DrainAll passes them on, so each test that looks at output attaches a
 * RecordingView, logs something, drains, and then reads what the view recorded. The free functions
 * LogLine, LogLineF and LogTextF take no log; they go through the global theInfoLog, which is set
 * only while a log object lives. Tests therefore keep their log local, so that the next one starts
 * with the pointer null.
 */
#include "TestEnv.h"

#include "app/CtrlInfoLog.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testenv::RecordingView;

namespace {

// One logged line and what the view must hold after a single Drain. The text goes in, shown and
// colour must come out, and colour 0 is black.
struct LineCase
{
    const char* name;
    std::string text;
    ELogKind kind;
    std::string shown;
    uint32_t colour;
};

class EventLogLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLogLines, ShownAsTheKindSays)
{
    const LineCase& c = GetParam();
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    log.AddLine(c.text, c.kind);
    log.Drain();
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.shown);
    EXPECT_EQ(lines[0].colour, c.colour);
}

// 300 characters go past the 255 a shown line may have; the 39 dashes are what a separator line
// shows in place of its own text.
const std::string k300(300, 'x');
const std::string kSep(39, '-');

// The cut comes after the quoting: "['" takes 2 of the 255 characters, 253 x's follow, and the
// closing "']" is lost. A leading '=' turns a kLogProgress line into a separator but stays plain
// text in a kLogQuoted one. Kind values the enum does not name, 12 and -3, still show their text,
// in black. The name of each case becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, EventLogLines, ::testing::Values(
    LineCase{"plain", "hello", kLogPlain, "hello", 0},
    LineCase{"cut_at_255", k300, kLogPlain, std::string(255, 'x'), 0},
    LineCase{"separator_olive", "=abc", kLogProgress, kSep, LogRGB(126, 128, 87)},
    LineCase{"kind7_never_separator", "=abc", kLogQuoted, "['=abc']", LogRGB(115, 220, 245)},
    LineCase{"kind7_cut_after_quoting", k300, kLogQuoted, ("['" + k300).substr(0, 255), LogRGB(115, 220, 245)},
    LineCase{"unknown_kind_black", "x", static_cast<ELogKind>(12), "x", 0},
    LineCase{"negative_kind_black", "x", static_cast<ELogKind>(-3), "x", 0},
    LineCase{"error_red", "bad", kLogError, "bad", LogRGB(255, 0, 0)},
    LineCase{"received_green", "A:\\>", kLogReceived, "A:\\>", LogRGB(70, 124, 60)},
    LineCase{"empty", "", kLogInfo, "", LogRGB(0, 0, 255)}),
    [](const auto& info) { return std::string(info.param.name); });

// One Drain moves exactly one entry, so after tick n the view has n lines. The 21st Drain finds
// nothing queued and must add nothing.
TEST(EventLog, OneEntryPerTickInOrder)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    for (int i = 0; i < 20; ++i) log.AddLine(std::to_string(i), kLogPlain);
    for (int tick = 1; tick <= 20; ++tick) {
        log.Drain();
        ASSERT_EQ(view.Lines().size(), static_cast<size_t>(tick));
    }
    log.Drain();
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(lines[i].text, std::to_string(i));
}

// Clear empties the view only: "old" was already shown and goes, while "a" and "b" are still
// queued and appear afterwards. DrainAll returns how many entries it handled, here 2.
TEST(EventLog, ClearKeepsQueuedEntries)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    log.AddLine("old", kLogPlain);
    log.Drain();
    log.AddLine("a", kLogPlain);
    log.AddLine("b", kLogPlain);
    log.Clear();
    EXPECT_TRUE(view.Lines().empty());
    EXPECT_EQ(log.DrainAll(), 2);
    ASSERT_EQ(view.Lines().size(), 2u);
    EXPECT_EQ(view.Lines()[0].text, "a");
}

// Status text has a place of its own in the view. The append must be applied after the set, giving
// "AB", and neither may show up as a line.
TEST(EventLog, StatusSetThenAppend)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    log.SetStatusText("A");
    log.AppendStatusText("B");
    log.DrainAll();
    EXPECT_EQ(view.GetStatusText(), "AB");
    EXPECT_TRUE(view.Lines().empty());
}

// At zero the label drops its number, giving "Data:" and not "Data: 0 %", while the percentage
// itself still goes to 0.
TEST(EventLog, ProgressLabels)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    log.SetDataProgress(50);
    log.Drain();
    EXPECT_EQ(view.dataLabel, "Data: 50 %");
    log.SetDataProgress(0);
    log.Drain();
    EXPECT_EQ(view.dataLabel, "Data:");
    EXPECT_EQ(view.dataPercent, 0);
    log.SetFileProgress(100);
    log.Drain();
    EXPECT_EQ(view.fileLabel, "File: 100 %");
    EXPECT_EQ(view.filePercent, 100);
}

// Every way to log takes the kind by name: a bare number is not one.
template <typename K>
constexpr bool kTakesKind = requires(CCtrlInfoLog& log, K k) {
    // None of these calls runs; the value is true only if all of them compile for K. It has to be
    // a template, because only there does a call that does not compile give false instead of an
    // error.
    log.AddLine("x", k);
    log.AddLine(IDS_WAIT_SECONDS, k);
    log.AddLineF(k, IDS_WAIT_SECONDS, 1);
    log.AddTextF(k, "%d", 1);
    LogLine(k, "x");
    LogLine(k, IDS_WAIT_SECONDS);
    LogLineF(k, IDS_WAIT_SECONDS, 1);
    LogTextF(k, "%d", 1);
    CCtrlInfoLog::KindColour(k);
};
static_assert(kTakesKind<ELogKind>);
static_assert(!kTakesKind<int>);

// Must start with no log alive. The count of 4 after draining also shows that the four calls made
// before the log existed were dropped, not kept for it.
TEST(EventLog, FreeFunctionsReachTheLogAndDoNothingWithoutOne)
{
    ASSERT_EQ(theInfoLog, nullptr);
    LogLine(kLogError, "nobody hears this");
    LogLine(kLogError, IDS_PING_TIMED_OUT);
    LogLineF(kLogError, IDS_WAIT_SECONDS, 3);
    LogTextF(kLogError, "%s", "nor this");

    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    LogLine(kLogInfo, std::string("text"));
    LogLine(kLogReceived, IDS_PING_TIMED_OUT);
    LogLineF(kLogResult, IDS_WAIT_SECONDS, 3);
    LogTextF(kLogQuoted, "%s-%d", "q", 7);
    EXPECT_EQ(log.DrainAll(), 4);
    const auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 4u);
    // Holds the kind, not a colour, so the colours follow KindColour. "%s-%d" with "q" and 7 gives
    // q-7, which the quoted kind wraps as ['q-7'].
    const struct {
        const char* text;
        ELogKind kind;
    } expected[] = {{"text", kLogInfo},
                    {"PING>> Request timed out", kLogReceived},
                    {"Wait 3 sec ...", kLogResult},
                    {"['q-7']", kLogQuoted}};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text);
        EXPECT_EQ(lines[i].colour, CCtrlInfoLog::KindColour(expected[i].kind)) << expected[i].text;
    }
}

// The unknown id still takes up an entry, hence two lines. Formatted text has the same limit as
// plain text: 400 characters come out as 255.
TEST(EventLog, FormattedResourceLineIsCut)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    // An unknown id formats as an empty line rather than reading past anything.
    log.AddLineF(kLogPlain, 999999, 1, 2);
    log.AddTextF(kLogPlain, "%s", std::string(400, 'y').c_str());
    log.DrainAll();
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "");
    EXPECT_EQ(lines[1].text.size(), 255u);
}

// Eight producers log 500 lines each, 4000 in all, mixed with progress updates, while this thread
// alone drains into the view.
TEST(EventLog, ManyThreadsLoseNothing)
{
    CCtrlInfoLog log;
    RecordingView view;
    log.SetView(&view);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) {
                log.AddTextF(static_cast<ELogKind>(t % 7), "t%d-%d", t, i);  // kind 7 would quote the text
                log.SetDataProgress(i % 101);
            }
        });
    int drained = 0;
    // Counts the lines in the view, not the calls to Drain, because an entry may be progress and
    // add no line.
    while (drained < 4000) {
        log.Drain();
        drained = static_cast<int>(view.Lines().size());
        // The first hundred or so lines are drained while the producers may still be running.
        // Nothing drains during the joins, so a producer must be able to queue its remaining lines
        // without waiting for the view. Clearing the vector keeps this block from running twice.
        if (threads.size() == 8 && drained > 100) {
            for (auto& th : threads) th.join();
            threads.clear();
        }
    }
    for (auto& th : threads) th.join();
    log.DrainAll();
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 4000u);
    // Each producer's lines keep their order.
    std::vector<int> next(8, 0);
    // next[t] is the number expected from thread t. Lines of different threads may mix freely;
    // within one thread they must count 0, 1, 2 and so on.
    for (const auto& l : lines) {
        int t, i;
        ASSERT_EQ(std::sscanf(l.text.c_str(), "t%d-%d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
}

// The constructor sets the global pointer and the destructor clears it, so logging after the
// object is gone does not reach a dead log.
TEST(EventLog, GlobalPointerFollowsTheObject)
{
    {
        CCtrlInfoLog log;
        EXPECT_EQ(theInfoLog, &log);
    }
    EXPECT_EQ(theInfoLog, nullptr);
}

} // namespace
