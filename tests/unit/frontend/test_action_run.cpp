// The run of the actions list over the real interpreter worker, with the steps that would reach an
// adapter answered here: one action after the other, each one's result kept, a failed action not
// stopping the run.
#include "LogWaiter.h"
#include "TestEnv.h"

#include "frontend/ActionRun.h"
#include "links/dHandle.h"
#include "upgrade/ProcessUpg.h"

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

TEST_F(ActionRunTest, EachActionInTurnAndAFailureDoesNotStopTheRun)
{
    CActionRun run(upg);
    std::vector<std::string> handed;
    std::vector<std::pair<size_t, int>> done;
    run.beforeAction = [&](const tagUPGPAR& a) { handed.push_back(a.szAddress); };
    run.onActionDone = [&](size_t i, int r) { done.emplace_back(i, r); };
    ASSERT_TRUE(
        run.Start({Action("127.0.0.10", "BIOS"), Action("127.0.0.11", "FAIL"), Action("127.0.0.12", "NOBIOS")}));
    EXPECT_TRUE(run.IsRunning());
    EXPECT_FALSE(run.Start({Action("127.0.0.13", "BIOS")}));
    // As the window's timer does it: a step that never waits, here woken by the done event.
    while (run.Tick()) ::Wait(&upg.DoneEvent(), 20000);
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(run.Current(), 3u);
    EXPECT_EQ(handed, (std::vector<std::string>{"127.0.0.10", "127.0.0.11", "127.0.0.12"}));
    EXPECT_EQ(run.Results(), (std::vector<int>{0, -1, 0}));
    EXPECT_EQ(done, (std::vector<std::pair<size_t, int>>{{0, 0}, {1, -1}, {2, 0}}));
}

TEST_F(ActionRunTest, EmptyListStartsNothingAndARunCanBeRepeated)
{
    CActionRun run(upg);
    EXPECT_FALSE(run.Start({}));
    EXPECT_FALSE(run.IsRunning());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(run.Start({Action("127.0.0.10", "FAIL"), Action("127.0.0.11", "BIOS")}));
        run.RunToEnd();
        EXPECT_EQ(run.Results(), (std::vector<int>{-1, 0})) << round;
    }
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
