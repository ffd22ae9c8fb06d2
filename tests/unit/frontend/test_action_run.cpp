// The run of the actions list over the real interpreter worker, with the steps that would reach an
// adapter answered here: one action after the other, each one's result kept, a failed action not
// stopping the run.
#include "LogWaiter.h"
#include "TestEnv.h"

#include "frontend/ActionList.h"
#include "frontend/ActionRun.h"
#include "links/dHandle.h"
#include "links/ConnTimeoutsStore.h"
#include "links/FtpConnection.h"
#include "upgrade/ProcessUpg.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An action whose parameter text is "FAIL" cannot be unpacked; every other one runs a script of
// one harmless command.
class ScriptedUpg : public CProcessUpg
{
protected:
    int Unpack() override { return std::string(GetParamText()) == "FAIL" ? -1 : 0; }
    int LoadScript(std::string& script) override
    {
        script = "[Upgrade]\r\nadapter = kx16\r\ncommand = nop\r\n";
        return 0;
    }
    void UnloadScript() override {}
    void ShowReport(const std::string&) override {}
};

tagUPGPAR Action(const char* address, const char* params)
{
    tagUPGPAR a{};
    EXPECT_TRUE(SetUpgParField(a.szAddress, address));
    EXPECT_TRUE(SetUpgParField(a.szParams, params));
    EXPECT_TRUE(SetUpgParField(a.szArchive, "none.kxa"));
    return a;
}

class ActionRunTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(upg.Start(), 0); }
    void TearDown() override { upg.Stop(); }
    testenv::LogWaiter log;
    ScriptedUpg upg;
};

// The list of the given actions, and the interpreter's result of each row as the run gave it.
CActionList ListOf(const std::vector<tagUPGPAR>& actions)
{
    CActionList list;
    for (const auto& a : actions) {
        CActionList::Row row;
        row.par = a;
        list.Append(row);
    }
    return list;
}

TEST_F(ActionRunTest, EachActionInTurnAndAFailureDoesNotStopTheRun)
{
    CActionList list =
        ListOf({Action("127.0.0.10", "BIOS"), Action("127.0.0.11", "FAIL"), Action("127.0.0.12", "NOBIOS")});
    CActionRun run(upg, list);
    std::vector<std::string> handed;
    std::vector<std::pair<int, int>> done;
    run.beforeAction = [&](const tagUPGPAR& a) { handed.push_back(a.szAddress); };
    run.onResult = [&](int row) { done.emplace_back(row, upg.GetResult()); };
    ASSERT_EQ(run.Begin(), 0);
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(run.Begin(), -1);
    // As the window's timer does it: a step that never waits, here woken by the done event.
    while (run.Step()) ::Wait(&upg.DoneEvent(), 20000);
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(run.Current(), 3);
    EXPECT_EQ(handed, (std::vector<std::string>{"127.0.0.10", "127.0.0.11", "127.0.0.12"}));
    EXPECT_EQ(done, (std::vector<std::pair<int, int>>{{0, 0}, {1, -1}, {2, 0}}));
    EXPECT_EQ(list.At(0).result, "OK");
    EXPECT_EQ(list.At(1).result, "ER");
    EXPECT_EQ(list.At(2).result, "OK");
}

TEST_F(ActionRunTest, EmptyListStartsNothingAndARunCanBeRepeated)
{
    CActionList empty;
    CActionRun none(upg, empty);
    EXPECT_EQ(none.Begin(), -1);
    EXPECT_FALSE(none.IsRunning());
    CActionList list = ListOf({Action("127.0.0.10", "FAIL"), Action("127.0.0.11", "BIOS")});
    CActionRun run(upg, list);
    for (int round = 0; round < 2; ++round) {
        std::vector<int> results;
        run.onResult = [&](int) { results.push_back(upg.GetResult()); };
        ASSERT_EQ(run.Begin(), 0);
        run.RunToEnd();
        EXPECT_EQ(results, (std::vector<int>{-1, 0})) << round;
    }
}

// Each action's script makes the KX16 links and waits once; the wait records the FTP time-out and
// passive mode its links were given.
class LinkSettingsUpg : public ScriptedUpg
{
public:
    std::vector<std::pair<int, bool>> seen;  // written on the worker, read once the run is over

protected:
    int LoadScript(std::string& script) override
    {
        script = "[Upgrade]\r\nadapter = kx16\r\ncommand = wait 1\r\n";
        return 0;
    }
    void SleepMs(int) override
    {
        auto* kx16 = dynamic_cast<CUpgKx16files*>(Files(KindKx16));
        seen.emplace_back(kx16 ? kx16->Ftp().GetTimeout() : -1, kx16 && kx16->Ftp().GetPassiveMode());
    }
};

// The caller (the window) changes the store while the worker makes each action's links: every
// action of the run gets the values the run started with, and the change counts from the next run.
// Under ThreadSanitizer this also shows that the worker never reads the store.
TEST(ActionRunTimeouts, StoreChangedDuringARunCountsFromTheNextRun)
{
    testenv::LogWaiter log;
    CConnTimeoutsStore store;
    CConnTimeoutsStore* const old = theTimeouts;
    theTimeouts = &store;
    LinkSettingsUpg upg;
    ASSERT_EQ(upg.Start(), 0);
    constexpr int kActions = 12;
    std::vector<tagUPGPAR> actions;
    for (int i = 0; i < kActions; ++i) actions.push_back(Action("127.0.0.10", "NOBIOS"));
    CActionList list = ListOf(actions);
    CActionRun run(upg, list);
    store.m_nFtpTimeout = 7;
    store.m_nFtpPassiveMode = 0;
    ASSERT_EQ(run.Begin(), 0);
    // As the Timeouts dialog and "&Define IP manually" would, between the window's steps.
    for (int change = 0; run.Step(); ++change) {
        store.m_nFtpTimeout = 20 + change % 9;
        store.m_nFtpPassiveMode = change % 2;
        store.m_nTelnetTimeout = 1 + change % 5;
        store.m_nUdpRetry = change % 4;
        ::Wait(&upg.DoneEvent(), 5);
    }
    EXPECT_EQ(upg.seen, (std::vector<std::pair<int, bool>>(kActions, {7, false})));
    upg.seen.clear();
    store.m_nFtpTimeout = 9;
    store.m_nFtpPassiveMode = 1;
    ASSERT_EQ(run.Begin(), 0);
    run.RunToEnd();
    EXPECT_EQ(upg.seen, (std::vector<std::pair<int, bool>>(kActions, {9, true})));
    upg.Stop();
    theTimeouts = old;
}

TEST(UpgParField, RefusesWhatDoesNotFit)
{
    tagUPGPAR a{};
    EXPECT_TRUE(SetUpgParField(a.szModel, "S"));
    EXPECT_STREQ(a.szModel, "S");
    EXPECT_TRUE(SetUpgParField(a.szModel, "ABCD"));
    EXPECT_FALSE(SetUpgParField(a.szModel, "ABCDE"));
    EXPECT_STREQ(a.szModel, "");
    EXPECT_TRUE(SetUpgParField(a.szArchive, std::string(255, 'a')));
    EXPECT_FALSE(SetUpgParField(a.szArchive, std::string(256, 'a')));
}

} // namespace
