// dravist-cli find --range: one hello to each address of a routed network instead of the
// broadcast, against simulated adapters inside 127.0.0.0/8; each adapter hears exactly one hello.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Runs the built command-line program as a child process and judges it by exit status, printed
// text and, for the kx16 fixture, the UDP commands the simulator journalled per adapter. Ranges
// are cut from the addresses the simulator reports, so it must have started before a range is
// built. The test of refused options starts no simulator, and the rv05 test starts its own.
const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// "127.a.b.0/24" of an address "127.a.b.c".
std::string NetworkOf(const std::string& address)
{
    return address.substr(0, address.rfind('.')) + ".0/24";
}

class FindRange : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies may index Devices()
    // without checking that it is filled.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start({"--kx16", "3", "--locator-port", std::to_string(m_sim.BlockPort())})) << m_sim.Error();
    }
    testrun::Result Find(const std::string& range)
    {
        // The port must be the one SetUp gave the simulator as its locator port, or the hellos
        // would miss the adapters.
        return testrun::Run({kCli, "find", "--family", "kx16", "--range", range, "--seconds", "1", "--port",
                             std::to_string(m_sim.BlockPort())});
    }
    // Declared before m_sim, so it is constructed first and destroyed last: the configuration
    // scope outlives the simulator.
    testenv::ConfigScope m_config;
    testenv::KxSimProcess m_sim;
};

TEST_F(FindRange, EachAdapterOfTheRangeHearsOneHelloAndIsListed)
{
    const auto r = Find(NetworkOf(m_sim.Devices()[0].address));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& d : m_sim.Devices()) {
        EXPECT_NE(r.output.find(d.address + " - " + d.serial), std::string::npos) << r.output;
        // Compares the whole list, so a second hello or another UDP command fails as surely as a
        // missing one.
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
    // Finding nothing is still success, status 0; status 2 is for refused options.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 adapters"), std::string::npos) << r.output;
    // An empty journal shows that no hello was sent there, which the count of 0 alone would not.
    for (const auto& d : m_sim.Devices()) EXPECT_TRUE(m_sim.Journal(d.address, "UDP").empty());
}

TEST(FindRangeOptions, RangesNoAdapterCanBeInAndBadCombinationsAreRefused)
{
    struct Case
    {
        // At least two entries, because the trace message below reads args[0] and args[1].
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
    // 5001 is the first value above the limit. It stands outside the loop because that always
    // passes the kx16 family.
    const auto rv05 = testrun::Run({kCli, "find", "--family", "rv05", "--range", "127.0.0.0/24", "--rate", "5001"});
    EXPECT_EQ(rv05.status, 2);
    EXPECT_NE(rv05.output.find("--rate takes 1 to 5000"), std::string::npos) << rv05.output;
}

// The converters' search over a range: each converter inside it is found and read, one outside it
// is not, although it would answer a broadcast.
TEST(FindRangeRv05, TheConvertersInsideTheRangeAreListedAndNoOther)
{
    testenv::ConfigScope config;
    testenv::KxSimProcess sim;
    const std::string port = std::to_string(sim.BlockPort());
    ASSERT_TRUE(sim.Start({"--rv05", "3", "--rv05-port", port})) << sim.Error();
    const auto& devices = sim.Devices();
    // Fatal, since the cases below index devices 0 to 2.
    ASSERT_EQ(devices.size(), 3u);
    const std::string first = devices[0].address;  // 127.a.b.10; the others .11 and .12
    const std::string net = first.substr(0, first.rfind('.'));
    struct Case
    {
        // The /30 at .8 spans .8 to .11, but its two end addresses are not expected to be
        // searched, so device 1 at .11 must be absent. A /32 does search its single address.
        std::string range;
        std::vector<size_t> listed;
    } cases[] = {
        {NetworkOf(first), {0, 1, 2}},
        {net + ".8/30", {0}},    // .9 and .10
        {net + ".12/32", {2}},   // one address alone
        {net + ".64/26", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // The shell receives the program, range and port as $0, $1 and $2, so none needs quoting
        // into the script. exec makes the status the program's own.
        const auto r = testrun::Run({"sh", "-c", "exec \"$0\" find --family rv05 --range \"$1\" --port \"$2\" --format csv 2>&1",
                                     kCli, c.range, port});
        ASSERT_EQ(r.status, 0) << r.output;
        for (size_t i = 0; i < devices.size(); ++i) {
            // Compared with the search result as a bool, so an unexpected row fails just like a
            // missing one.
            const bool listed = std::find(c.listed.begin(), c.listed.end(), i) != c.listed.end();
            // Listed and read: the CSV line holds what only the converter's read gives.
            EXPECT_EQ(r.output.find("rv05," + devices[i].address + "," + devices[i].serial + ",") != std::string::npos, listed)
                << devices[i].address << "\n" << r.output;
        }
        EXPECT_NE(r.output.find("Found " + std::to_string(c.listed.size()) + " adapters"), std::string::npos) << r.output;
        // An empty range prints no converter row in which to look for this field.
        if (!c.listed.empty()) {
            EXPECT_NE(r.output.find(",03.05,"), std::string::npos) << r.output;
        }
    }
}

} // namespace
