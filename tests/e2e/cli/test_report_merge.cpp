// dravist-cli report merge: the sites' reports joined into one table and one JSON file; a file
// that is no report, or two reports of one site name, are refused before anything is written.
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {

// Writes small fleet reports into a scratch folder, runs the program's merge on them and checks
// exit status, printed table and merged JSON. Report makes a well-formed report, which tests use
// as it is or change before Write stores it; malformed ones are written out by hand. No simulator
// is needed, since the merge works on files alone.
const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// The result given also serves as its text, and the other fields are the same for each adapter.
// There is no "complete" key, so a test that needs one adds it.
std::string Report(const std::vector<std::pair<std::string, std::string>>& adapters)
{
    nlohmann::ordered_json r = {{"format", 1}, {"archive", "kx16.kxa"}, {"interrupted", false}, {"adapters", nlohmann::json::array()}};
    for (const auto& [address, result] : adapters)
        r["adapters"].push_back({{"address", address}, {"serial", "12AB"}, {"result", result}, {"result_text", result},
                                 {"files_sent", 3}, {"files_kept", 1}, {"bios", "no"}, {"seconds", 1.5}, {"finished", true}});
    return r.dump();
}

class ReportMerge : public ::testing::Test
{
protected:
    // The file name matters: without a "name=" prefix the merge calls the site after it, so
    // north.json becomes site north.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir / name;
        testenv::WriteFile(path, text);
        return path;
    }
    testenv::ScratchDir dir;
};

TEST_F(ReportMerge, SitesJoinInOneTableAndOneFile)
{
    const std::string north = Write("north.json", Report({{"127.0.0.10", "OK"}, {"127.0.0.11", "ER"}}));
    // The file is called s.json so that the name south can only come from the prefix on the
    // command line. Its address also occurs in the north report, and the two must stay separate
    // adapters.
    const std::string south = Write("s.json", Report({{"127.0.0.10", "OK"}}));
    const std::string out = dir / "merged.json";
    const auto r = testrun::Run({kCli, "report", "merge", "--out", out, north, "south=" + south});
    EXPECT_EQ(r.status, 1) << r.output;  // one adapter ended ER
    EXPECT_NE(r.output.find("north        127.0.0.11       12AB       ER"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("south: 1 adapters: 1 OK, 0 ER, 0 not finished"), std::string::npos) << r.output;
    // Two from north and one from south make 3, with the shared address counted once for each
    // site.
    EXPECT_NE(r.output.find("3 adapters at 2 sites: 2 OK, 1 ER, 0 not finished"), std::string::npos) << r.output;
    const auto merged = nlohmann::json::parse(testenv::ReadFile(out));
    // The checks below index up to 2, so a shorter array must end the test here.
    ASSERT_EQ(merged["adapters"].size(), 3u);
    // Adapters keep the order of the reports: north fills 0 and 1, south comes at 2.
    EXPECT_EQ(merged["adapters"][2]["site"], "south");
    EXPECT_EQ(merged["adapters"][2]["address"], "127.0.0.10");
    EXPECT_EQ(merged["sites"][0]["totals"]["er"], 1);
    EXPECT_EQ(merged["totals"]["adapters"], 3);

    // All OK: exit 0.
    EXPECT_EQ(testrun::Run({kCli, "report", "merge", south}).status, 0);
}

// The report a killed run left (written as its adapters finished) says so in the merge.
TEST_F(ReportMerge, ARunThatDidNotEndIsNamed)
{
    // Report marks each adapter as finished, yet the one with result NF is expected in the "not
    // finished" count: the result decides.
    auto left = nlohmann::ordered_json::parse(Report({{"127.0.0.10", "OK"}, {"127.0.0.11", "NF"}}));
    left["complete"] = false;
    const std::string killed = Write("east.json", left.dump()), whole = Write("west.json", Report({{"127.0.0.10", "OK"}}));
    const std::string out = dir / "merged.json";
    const auto r = testrun::Run({kCli, "report", "merge", "--out", out, killed, whole});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("east: 2 adapters: 1 OK, 0 ER, 1 not finished (the run did not end)"), std::string::npos)
        << r.output;
    // The newline right after the counts shows that this site got no remark about its run.
    EXPECT_NE(r.output.find("west: 1 adapters: 1 OK, 0 ER, 0 not finished\n"), std::string::npos) << r.output;
    const auto merged = nlohmann::json::parse(testenv::ReadFile(out));
    EXPECT_EQ(merged["sites"][0]["complete"], false);
    // The west report has no such key; a missing one is taken as a run that ended.
    EXPECT_EQ(merged["sites"][1]["complete"], true);
}

TEST_F(ReportMerge, WhatIsNoReportIsRefusedAndNothingWritten)
{
    // Sound by itself, it serves the case that names one site twice: once by its file name, once
    // by the prefix.
    const std::string good = Write("good.json", Report({{"127.0.0.10", "OK"}}));
    struct Case
    {
        const char* name;
        std::vector<std::string> reports;
        const char* says;
    } cases[] = {
        {"not JSON", {Write("junk.json", "{not json")}, "is not JSON"},
        {"another format", {Write("f2.json", R"({"format":2,"adapters":[]})")}, "is not a fleet report"},
        {"format as text", {Write("ft.json", R"({"format":"1","adapters":[]})")}, "is not a fleet report"},
        {"adapter without result", {Write("nr.json", R"({"format":1,"adapters":[{"address":"127.0.0.1"}]})")}, "without address or result"},
        {"missing file", {(dir / "none.json")}, "cannot be read"},
        {"one site twice", {good, "good=" + good}, "two reports are named site good"},
        {"no report at all", {}, "name at least one report"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one output path, so the check at the loop's end fails at the first case
        // that writes it.
        std::vector<std::string> argv = {kCli, "report", "merge", "--out", dir / "out.json"};
        argv.insert(argv.end(), c.reports.begin(), c.reports.end());
        const auto r = testrun::Run(argv);
        // Status 2 is refusal, while a merge that worked but holds an ER or unfinished adapter
        // ends with 1.
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.json"));
    }
}

// Keys of other types than ours are taken as missing, not as a reason to stop.
TEST_F(ReportMerge, OddlyTypedKeysAreTakenAsMissing)
{
    // The format is still the number 1 here, since a wrong type there refuses the whole report, as
    // the test before shows.
    const std::string r = Write("odd.json", R"({"format":1,"archive":5,"start":[],"interrupted":"yes",
        "adapters":[{"address":"127.0.0.10","result":"OK","files_sent":"3"}]})");
    const std::string out = dir / "m.json";
    const auto m = testrun::Run({kCli, "report", "merge", "--out", out, r});
    EXPECT_EQ(m.status, 0) << m.output;
    const auto merged = nlohmann::json::parse(testenv::ReadFile(out));
    // The number 5 gives an empty text, and the text "yes" below gives false rather than true.
    EXPECT_EQ(merged["sites"][0]["archive"], "");
    EXPECT_EQ(merged["sites"][0]["interrupted"], false);
}

// A report's texts come from adapters: control characters do not reach the terminal.
TEST_F(ReportMerge, ControlCharactersOfAReportAreEscaped)
{
    const std::string r = Write("x.json", Report({{"127.0.0.10\x1b[2J", "OK"}}));
    const auto out = testrun::Run({kCli, "report", "merge", r});
    EXPECT_EQ(out.output.find('\x1b'), std::string::npos);
    // Only the control character is replaced; the printable rest of the address stays readable.
    EXPECT_NE(out.output.find("127.0.0.10\\x1B[2J"), std::string::npos) << out.output;
}

} // namespace
