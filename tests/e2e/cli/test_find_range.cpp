// dravist-cli find --range: one hello to each address of a routed network instead of the
// broadcast, against simulated adapters inside 127.0.0.0/8; each adapter hears exactly one hello.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// "127.a.b.0/24" of an address "127.a.b.c".
std::string NetworkOf(const std::string& address)
{
    return address.substr(0, address.rfind('.')) + ".0/24";
}

class FindRange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start({"--kx16", "3", "--locator-port", std::to_string(m_sim.BlockPort())})) << m_sim.Error();
    }
    testrun::Result Find(const std::string& range)
    {
        return testrun::Run({kCli, "find", "--family", "kx16", "--range", range, "--seconds", "1", "--port",
                             std::to_string(m_sim.BlockPort())});
    }
    testenv::ConfigScope m_config;
    testenv::KxSimProcess m_sim;
};

TEST_F(FindRange, EachAdapterOfTheRangeHearsOneHelloAndIsListed)
{
    const auto r = Find(NetworkOf(m_sim.Devices()[0].address));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& d : m_sim.Devices()) {
        EXPECT_NE(r.output.find(d.address + " - " + d.serial), std::string::npos) << r.output;
        EXPECT_EQ(m_sim.Journal(d.address, "UDP"), std::vector<std::string>{"HELLO"}) << d.address;
    }
    EXPECT_NE(r.output.find("Found 3 adapters"), std::string::npos) << r.output;
}

TEST_F(FindRange, ARangeWithoutTheAdaptersFindsNone)
{
    // Another /24 of the loopback network, beside the simulator's.
    std::string other = m_sim.Devices()[0].address;
    other = other.substr(0, other.find('.', 4)) + ".251.0/24";
    const auto r = Find(other);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 adapters"), std::string::npos) << r.output;
    for (const auto& d : m_sim.Devices()) EXPECT_TRUE(m_sim.Journal(d.address, "UDP").empty());
}

TEST(FindRangeOptions, RangesNoAdapterCanBeInAndBadCombinationsAreRefused)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--range", "127.0.0.0/8"}, "at most a /16"},
        {{"--range", "127.0.0.1"}, "A.B.C.D/P"},
        {{"--range", "127.0.0.0/33"}, "A.B.C.D/P"},
        {{"--range", "127.0.0.0/"}, "A.B.C.D/P"},
        {{"--range", "224.0.0.0/24"}, "no network an adapter can be in"},
        {{"--range", "0.1.2.0/24"}, "no network an adapter can be in"},
        {{"--range", "127.0.0.0/24", "--address", "127.0.0.1"}, "exclude each other"},
        {{"--range", "127.0.0.0/24", "--rate", "0"}, "--rate takes 1 to"},
        {{"--rate", "100"}, "with --range"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kCli, "find", "--family", "kx16"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testrun::Run(argv);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    const auto rv05 = testrun::Run({kCli, "find", "--family", "rv05", "--range", "127.0.0.0/24"});
    EXPECT_EQ(rv05.status, 2);
    EXPECT_NE(rv05.output.find("--range searches the KX16 family"), std::string::npos) << rv05.output;
}

} // namespace
