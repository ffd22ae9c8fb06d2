// The script language over a scripted adapter: the steps that would reach the adapter or the clock
// answer from the test's table.
#include "TestEnv.h"

#include "upgrade/ProcessUpg.h"

#include <deque>
#include <gtest/gtest.h>

namespace {

class ScriptedUpg : public CProcessUpg
{
public:
    // Answers are used up from the front, one per prepare; once the queue is empty prepare answers
    // 0 and the script goes on with the next line. A positive answer is the label to jump to, a
    // negative one an error.
    std::deque<int> prepareAnswers;
    std::vector<std::string> prepared;
    std::deque<int> pingAnswers;
    std::vector<std::string> steps;  // "sleep", "ping"
    std::vector<std::string> reports;
    // File name and modified flag of each load, in call order. An empty list proves that no load
    // was tried.
    std::vector<std::pair<std::string, bool>> biosLoads;
    int biosAnswer = 0;

    std::vector<std::string> copies;  // "part>folder chip crc" per dir_contens line
    bool realCopies = false;
    // When set, a prepare that answers a label jumps as the forced BIOS path does, for this reason.
    const char* forcedReason = nullptr;

    int RunText(const std::string& s) { return RunScriptText(s); }
    using CProcessUpg::ReportError;

protected:
    int Prepare(const std::string& value, int kind) override
    {
        prepared.push_back(value);
        if (kind == KindNone) return -2;
        if (prepareAnswers.empty()) return 0;
        int r = prepareAnswers.front();
        prepareAnswers.pop_front();
        if (forcedReason && r >= 1 && r <= 999) {
            NobiosToBios();
            NoteForcedJump(forcedReason);
        }
        return r;
    }
    int UpgradeBios(const std::string& file, bool modified) override
    {
        biosLoads.emplace_back(file, modified);
        return biosAnswer;
    }
    int PingAdapter(int) override
    {
        steps.push_back("ping");
        if (pingAnswers.empty()) return 0;
        int r = pingAnswers.front();
        pingAnswers.pop_front();
        return r;
    }
    int DirContents(const std::string& value, int kind, bool chip, bool crc) override
    {
        if (realCopies) return CProcessUpg::DirContents(value, kind, chip, crc);
        copies.push_back(value + (chip ? " chip" : "") + (crc ? " crc" : ""));
        return 0;
    }
    void SleepMs(int ms) override { steps.push_back("sleep" + std::to_string(ms)); }
    void ShowReport(const std::string& text) override { reports.push_back(text); }
};

// The common start of most cases. The adapter line has to come before the first command, or the
// run fails.
const char* kHead = "[Upgrade]\r\nadapter = kx16\r\n";

struct ScriptCase
{
    const char* name;
    std::string script;
    std::vector<int> prepareAnswers;
    // In these cases 0 means the script ran to its end, -1 that a line stopped it, and 7 that it
    // had no lines at all.
    int result;
    std::vector<std::string> reports;
    std::vector<std::string> logged;      // lines that must be in the log
    std::vector<std::string> notLogged;   // lines that must not
};

class ScriptLanguage : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptLanguage, RunsAsWritten)
{
    const ScriptCase& c = GetParam();
    testenv::ConfigScope cfg;
    // The capture has to exist before the run, since it is searched afterwards for what the run
    // logged.
    testenv::LogCapture log;
    ScriptedUpg upg;
    upg.realCopies = true;  // these scripts never reach a copy but through its argument check
    upg.SetAdapter("BIOS", "", "127.0.0.1", "abc", 0);
    upg.prepareAnswers.assign(c.prepareAnswers.begin(), c.prepareAnswers.end());
    EXPECT_EQ(upg.RunText(c.script), c.result);
    // The full list is compared, so an empty expectation also proves that no box would have
    // appeared.
    EXPECT_EQ(upg.reports, c.reports);
    for (const auto& l : c.logged) EXPECT_TRUE(log.Contains(l)) << l << "\n" << log.Joined();
    for (const auto& l : c.notLogged) EXPECT_FALSE(log.Contains(l)) << l << "\n" << log.Joined();
}

// The second number list feeds prepare. With {5} the run skips to label 5, passing over an adapter
// line and a dir_contens line without an arrow that would otherwise count. With {7} and no such
// label it skips to the end and still returns 0. With {-3} the script stops with a report. Cases
// with a result of -1 and no report must leave a log line instead.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptLanguage, ::testing::Values(
    ScriptCase{"label_reached_without_jump", std::string(kHead) + "command = label 5\r\ncommand = logmsg reached\r\n",
               {}, 0, {}, {"reached"}, {}},
    ScriptCase{"prepare_label_skips_everything_up_to_it",
               std::string(kHead) + "command = prepare 1 5\r\ntelnet = command ver\r\ntelnet = response x\r\n"
                   "adapter = rv05\r\ndir_contens = part\r\ncommand = logmsg skipped\r\ncommand=label 5\r\n"
                   "command = logmsg after\r\n",
               {5}, 0, {}, {"after"}, {"skipped"}},
    ScriptCase{"missing_label_runs_to_the_end", std::string(kHead) + "command = prepare 1 7\r\ncommand = logmsg x\r\n",
               {7}, 0, {}, {}, {"x"}},
    ScriptCase{"wrong_case_command_is_unknown", std::string(kHead) + "Command = Open Telnet\r\n", {}, -1,
               {"Bad INI file: Unknown command"}, {"Bad INI file: Unknown command"}, {}},
    ScriptCase{"comments_and_sections",
               "; head\r\n[Upgrade]\r\n\r\nadapter = kx16 ; trailing note\r\ncommand = logmsg value ; note\r\n", {}, 0,
               {}, {"value"}, {"note"}},
    ScriptCase{"response_without_command", std::string(kHead) + "telnet = response OK\r\n", {}, -1,
               {"Bad INI file: Bad structure (telnet section: first have to be telnet command and after telnet response)"},
               {}, {}},
    ScriptCase{"wait_zero", std::string(kHead) + "command = wait 0\r\n", {}, -1,
               {"Bad INI file: Incorrect parameter/value"}, {}, {}},
    // These end without a box, but never without a line saying why.
    ScriptCase{"only_line_ends", "\r\n\r\n\n\r", {}, 7, {}, {"Upgrade script: no lines"}, {}},
    ScriptCase{"command_before_adapter_fails_silently", "command = nop\r\n", {}, -1, {},
               {"Upgrade script: a command before the adapter line: nop"}, {}},
    ScriptCase{"unknown_adapter_fails_silently", "adapter = kx99\r\ncommand = nop\r\n", {}, -1, {},
               {"Upgrade script: unknown adapter kx99"}, {}},
    ScriptCase{"dir_contens_without_arrow", std::string(kHead) + "dir_contens = part a:\\\r\n", {}, -1,
               {"Bad INI file: Incorrect format"}, {}, {}},
    ScriptCase{"prepare_error_stops", std::string(kHead) + "command = prepare 9\r\ncommand = logmsg no\r\n", {-3}, -1,
               {"Bad INI file: Incorrect parameter/value"}, {}, {"no"}},
    // The KX12 has telnet and UDP only, no folders to make and no BIOS step.
    ScriptCase{"kx12_has_no_ftp", "adapter = kx12\r\ncommand = open ftp\r\n", {}, -1,
               {"Error during the executing of upgrade"}, {}, {"not available"}},
    ScriptCase{"kx12_has_no_mkdir", "adapter = kx12\r\ncommand = mkdir a:\\x\r\n", {}, -1,
               {"Bad INI file: Type of adapter is wrong"}, {}, {}},
    ScriptCase{"kx12_has_no_bios", "adapter = kx12\r\ncommand = upgrade bios x.hex\r\n", {}, -1,
               {"Bad INI file: Incorrect parameter/value"}, {}, {}},
    ScriptCase{"kx12_runs_its_lines", "adapter = kx12\r\ncommand = logmsg kx12 here\r\n", {}, 0, {}, {"kx12 here"},
               {"not available"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptLanguage, MarksOfUpgradeFilesReachOnlyTheNextCopy)
{
    testenv::ConfigScope cfg;
    ScriptedUpg upg;
    // The chip mark reaches a but not b, as the first copy uses it up. The nop before c shows that
    // any command in between drops the mark. The crc mark reaches d, and "upgrade files" without a
    // name sets no mark for e.
    EXPECT_EQ(upg.RunText("adapter = kx16\r\n"
                          "command = upgrade files chip.ini\r\ndir_contens = a > x\r\ndir_contens = b > x\r\n"
                          "command = upgrade files chip.ini\r\ncommand = nop\r\ndir_contens = c > x\r\n"
                          "command = upgrade files crc.ini\r\ndir_contens = d > x\r\n"
                          "command = upgrade files\r\ndir_contens = e > x\r\n"),
              0);
    std::vector<std::string> want = {"a > x chip", "b > x", "c > x", "d > x crc", "e > x"};
    EXPECT_EQ(upg.copies, want);
}

TEST(ScriptLanguage, WaitPingEndsAfterThreeReplies)
{
    testenv::ConfigScope cfg;
    ScriptedUpg upg;
    upg.SetAdapter("", "", "127.0.0.1", "", 0);
    // Five replies are ready but only three may be used; the wait of 10 would leave time for more,
    // so it is the third reply that ends it.
    upg.pingAnswers = {1, 1, 1, 1, 1};
    EXPECT_EQ(upg.RunText("adapter = kx16\r\ncommand = wait 10 ping\r\n"), 0);
    std::vector<std::string> want = {"sleep1000", "ping", "sleep1000", "ping", "sleep1000", "ping"};
    EXPECT_EQ(upg.steps, want);
    // An error is followed by a one-second pause, a time-out is not.
    ScriptedUpg upg2;
    upg2.pingAnswers = {-1, 0};
    EXPECT_EQ(upg2.RunText("adapter = kx16\r\ncommand = wait 4 ping\r\n"), 0);
    // The third entry is the pause after the failed ping; the fourth is the ordinary wait ahead of
    // the second ping. Nothing follows the time-out, as the wait of 4 is then over.
    std::vector<std::string> want2 = {"sleep1000", "ping", "sleep1000", "sleep1000", "ping"};
    EXPECT_EQ(upg2.steps, want2);
}

struct BiosCase
{
    const char* name;
    const char* param;
    const char* sysver;
    std::string command;
    // What the replaced UpgradeBios returns: 0 for a load that worked, anything else for a failure
    // that must end the script with -1.
    int answer;
    int result;
    std::vector<std::pair<std::string, bool>> loads;
    // Number of one-second steps expected after the load; 0 when the load was skipped or failed.
    int sleeps;
};

class BiosCommand : public ::testing::TestWithParam<BiosCase> {};

TEST_P(BiosCommand, Arguments)
{
    const BiosCase& c = GetParam();
    testenv::ConfigScope cfg;
    ScriptedUpg upg;
    upg.SetAdapter(c.param, c.sysver, "127.0.0.1", "12ab", 0);
    upg.biosAnswer = c.answer;
    int r = upg.RunText(std::string("adapter = kx16\r\ncommand = ") + c.command + "\r\n");
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(upg.biosLoads, c.loads);
    // The step list would hold pings as well, so a stray ping would also upset this count.
    EXPECT_EQ(static_cast<int>(upg.steps.size()), c.sleeps);
}

// "modified" counts as the flag only when something follows it: "modified 20" sets the flag and
// waits 20, while a final "modified" is read as the seconds, giving no flag and no wait. Without a
// number the wait is 15. With NOBIOS the load happens only if check_bios_to names a version other
// than the adapter's. Blanks around the adapter's own version are ignored, but one after the colon
// makes the versions differ.
INSTANTIATE_TEST_SUITE_P(Forms, BiosCommand, ::testing::Values(
    BiosCase{"modified_then_wait", "BIOS", "", "upgrade bios image.hex modified 20", 0, 0, {{"image.hex", true}}, 20},
    BiosCase{"modified_taken_as_seconds", "BIOS", "", "upgrade bios image.hex modified", 0, 0, {{"image.hex", false}}, 0},
    BiosCase{"default_seconds", "BIOS", "", "upgrade bios image.hex", 0, 0, {{"image.hex", false}}, 15},
    BiosCase{"nobios_skips", "NOBIOS", "CRTOS:1.10", "upgrade bios image.hex", 0, 0, {}, 0},
    BiosCase{"nobios_same_version_skips", "NOBIOS", " CRTOS:1.10 ", "upgrade bios image.hex check_bios_to:1.10", 0, 0, {}, 0},
    BiosCase{"nobios_other_version_loads", "NOBIOS", "CRTOS:1.02", "upgrade bios image.hex 3 check_bios_to:1.10", 0, 0,
             {{"image.hex", false}}, 3},
    BiosCase{"blank_after_colon_differs", "NOBIOS", "CRTOS:1.10", "upgrade bios image.hex 1 check_bios_to: 1.10", 0, 0,
             {{"image.hex", false}}, 1},
    BiosCase{"tool_missing", "BIOS", "", "upgrade bios image.hex", -1, -1, {{"image.hex", false}}, 0},
    BiosCase{"transfer_failed", "BIOS", "", "upgrade bios image.hex", 1, -1, {{"image.hex", false}}, 0},
    BiosCase{"upgrade_unknown_form", "BIOS", "", "upgrade something", 0, -1, {}, 0},
    // "bios" only inside check_bios_to: no file name to take.
    BiosCase{"bios_only_in_check", "BIOS", "", "upgrade image.hex check_bios_to:1.10", 0, -1, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every code's text, the script's own faults behind "Bad INI file: ", and the codes without a
// text (-12, success, anything else) as "Bad INI file: " alone.
TEST(ScriptLanguage, EachErrorCodeHasItsText)
{
    testenv::ConfigScope cfg;
    const std::pair<int, const char*> cases[] = {
        {-1, "Error during the executing of upgrade"},
        {-2, "Bad INI file: Type of adapter is wrong"},
        {-3, "Bad INI file: Incorrect parameter/value"},
        {-4, "Bad INI file: Unknown command"},
        {-5, "Bad INI file: Bad structure (telnet section: first have to be telnet command and after telnet response)"},
        {-6, "Bad INI file: Incorrect format"},
        {-7, "Error during the extracting from archive"},
        {-8, "Error during the retrieving chip.ini from adapter"},
        {-9, "CHIP.INI isn't in archive"},
        {-10, "Missing modul 'chtl.dl_'!"},
        {-11, "Configuration error: default configuratiom will be used"},
        {-12, "Bad INI file: "},
        {-13, "Bios upgrade failed or aborted."},
        {-14, "Bad INI file: "},
        {0, "Bad INI file: "},
        {7, "Bad INI file: "},
    };
    for (const auto& [code, text] : cases) {
        ScriptedUpg upg;
        upg.ReportError(code);
        ASSERT_EQ(upg.reports.size(), 1u) << code;
        EXPECT_EQ(upg.reports[0], text) << code;
    }
}

TEST(ScriptLanguage, BiosReportsItsCodes)
{
    testenv::ConfigScope cfg;
    const std::pair<int, const char*> cases[] = {{-1, "Missing modul 'chtl.dl_'!"},
                                                 {1, "Bios upgrade failed or aborted."},
                                                 {-2, "Error during the extracting from archive"},
                                                 // the adapter's settings unknown: the load failed
                                                 {-3, "Bios upgrade failed or aborted."}};
    for (const auto& [answer, text] : cases) {
        // A fresh object for each answer keeps the report list at one entry.
        ScriptedUpg upg;
        upg.biosAnswer = answer;
        EXPECT_EQ(upg.RunText("adapter = kx16\r\ncommand = upgrade bios x.hex\r\n"), -1);
        // Ends the test before the index below could reach into an empty list.
        ASSERT_EQ(upg.reports.size(), 1u);
        EXPECT_EQ(upg.reports[0], text);
    }
}

TEST(ScriptLanguage, BiosWordOnlyInsideTheVersionCheckIsABadArgument)
{
    testenv::ConfigScope cfg;
    ScriptedUpg upg;
    // The versions 1.02 and 1.10 differ and the parameter is not NOBIOS, so nothing allows the
    // step to be skipped quietly; the missing file name has to be reported.
    upg.SetAdapter("BIOS", "CRTOS:1.02", "127.0.0.1", "12ab", 0);
    EXPECT_EQ(upg.RunText("adapter = kx16\r\ncommand = upgrade image.hex check_bios_to:1.10\r\n"), -1);
    EXPECT_TRUE(upg.biosLoads.empty());
    ASSERT_EQ(upg.reports.size(), 1u);
    EXPECT_EQ(upg.reports[0], "Bad INI file: Incorrect parameter/value");
}

// A jump that the adapter forced (its telnet, shell or FTP did not answer) and that skips a part
// leaves that part off the adapter: the script still runs to its end (the BIOS load it asks for),
// and the run is ER with the reason. A jump the script chose (a part in date) is no failure.
struct ForcedJumpCase
{
    const char* name;
    std::string script;
    bool forced;
    int biosAnswer;
    int result;
    std::vector<std::string> reports;
    size_t biosLoads;
};

class ForcedJump : public ::testing::TestWithParam<ForcedJumpCase> {};

TEST_P(ForcedJump, SkippedPartIsNotOk)
{
    const ForcedJumpCase& c = GetParam();
    testenv::ConfigScope cfg;
    testenv::LogCapture log;
    ScriptedUpg upg;
    upg.SetAdapter("NOBIOS", "CRTOS:1.10", "127.0.0.1", "12ab", 0);
    upg.prepareAnswers = {90};
    upg.forcedReason = c.forced ? "files not upgraded: the adapter's telnet did not answer" : nullptr;
    upg.biosAnswer = c.biosAnswer;
    EXPECT_EQ(upg.RunText(c.script), c.result);
    EXPECT_EQ(upg.reports, c.reports);
    EXPECT_EQ(upg.biosLoads.size(), c.biosLoads);
    EXPECT_TRUE(upg.copies.empty());
    if (c.result == -1 && c.forced && c.biosAnswer == 0 && c.biosLoads > 0) {
        // Said once, after the BIOS load and the script's last line.
        EXPECT_LT(log.Joined().find("Upgrading done"), log.Joined().find(c.reports.at(0))) << log.Joined();
    }
}

const std::string kForcedHead = "adapter = kx16\r\ncommand = prepare 1 90\r\ncommand = mkdir a:\\app\r\n";
const std::string kForcedPart = "dir_contens = app > a:\\app\\\r\n";
const std::string kForcedTail = "command = label 90\r\ncommand = upgrade bios bios.hex 1 check_bios_to:1.10\r\n"
                                "command = logmsg Upgrading done\r\n";

INSTANTIATE_TEST_SUITE_P(Cases, ForcedJump, ::testing::Values(
    ForcedJumpCase{"forced_jump_over_a_part_loads_the_bios_then_fails", kForcedHead + kForcedPart + kForcedTail, true,
                   0, -1, {"files not upgraded: the adapter's telnet did not answer"}, 1},
    ForcedJumpCase{"forced_jump_over_no_part_is_ok", kForcedHead + kForcedTail, true, 0, 0, {}, 1},
    ForcedJumpCase{"chosen_jump_over_a_part_is_ok", kForcedHead + kForcedPart + kForcedTail, false, 0, 0, {}, 0},
    ForcedJumpCase{"forced_jump_to_no_label_skips_the_rest", kForcedHead + kForcedPart, true, 0, -1,
                   {"files not upgraded: the adapter's telnet did not answer"}, 0},
    // A failed BIOS load is the run's error, told once.
    ForcedJumpCase{"forced_jump_then_a_failed_bios_load", kForcedHead + kForcedPart + kForcedTail, true, 1, -1,
                   {"Bios upgrade failed or aborted."}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptLanguage, ZeroBytesEndLinesAndNeverTheScript)
{
    testenv::ConfigScope cfg;
    testenv::LogCapture log;
    ScriptedUpg upg;
    // The length is given because the text holds zero bytes, at which a plain C string would stop.
    // It has to be recounted whenever the text changes: 16 for the adapter line, 45 up to the
    // first CR LF after it, and 24 for the last line make 85.
    const std::string script("adapter = kx16\r\ncommand = logmsg one\0command = logmsg two\0\0\r\n"
                             "command = logmsg three\r\n", 85);
    // Guards that count: one too many would end on the literal's closing zero, and one too few on
    // the CR.
    ASSERT_EQ(script.back(), '\n');
    EXPECT_EQ(upg.RunText(script), 0);
    for (const char* line : {"one", "two", "three"}) EXPECT_TRUE(log.Contains(line)) << line << log.Joined();
}

TEST(ScriptLanguage, PendingTelnetCommandLivesAcrossRuns)
{
    testenv::ConfigScope cfg;
    ScriptedUpg upg;
    EXPECT_EQ(upg.RunText("adapter = kx16\r\ntelnet = command  VER \r\n"), 0);
    // The command is kept trimmed and in lower case, and it outlives the run because no response
    // line has used it up.
    EXPECT_EQ(upg.GetPendingTelnetCommand(), "ver");
    // The next run's response finds it pending (and, without links here, fails as a telnet error).
    EXPECT_EQ(upg.RunText("adapter = kx12\r\n"), 0);
    // A second run, even for another adapter kind, does not clear the command when it starts or
    // ends.
    EXPECT_EQ(upg.GetPendingTelnetCommand(), "ver");
}

} // namespace
