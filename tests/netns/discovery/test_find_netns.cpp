// dravist-cli find with the settings file's broadcast address, tried inside a network namespace of
// the test's own: the built-in default is the limited broadcast, which may go nowhere else. A thread
// of the test enters the namespace; kxsim and dravist-cli are started from it and live there too.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Settings.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs body on a thread inside a new network namespace whose loopback carries the limited
// broadcast; answers a reason to skip, or "".
std::string InNamespace(const std::function<void()>& body)
{
    if (::geteuid() != 0) return "needs root for a network namespace";
    std::string skip;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
              {"ip", "route", "add", "255.255.255.255/32", "dev", "lo", "src", "127.0.0.1"}}) {
            testrun::Result r = testrun::Run(cmd);
            if (!r.started || r.status != 0) {
                skip = cmd[1] + " " + cmd[2] + ": " + r.output;
                return;
            }
        }
        body();
    });
    t.join();
    return skip;
}

struct FindCase
{
    const char* setting;  // SearchBroadcast in the settings file; null: not there
    const char* searched;
};

TEST(FindNetns, NoAddressSearchesTheSettingsBroadcast)
{
    testenv::ConfigScope config;
    std::string skip = InNamespace([] {
        testenv::KxSimProcess sim;
        // The namespace is the test's alone: the adapters' own port and no other fleet.
        ASSERT_TRUE(sim.Start({"--kx16", "3", "--kx160", "2", "--locator-port", "8001"})) << sim.Error();
        std::string bin = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
        for (const FindCase& c : {FindCase{nullptr, "255.255.255.255"}, FindCase{"127.255.255.255", "127.255.255.255"}}) {
            if (c.setting) {
                ASSERT_TRUE(CSettings::Set("SearchBroadcast", c.setting));
            }
            testrun::Result r = testrun::Run({bin, "find", "--family", "kx16", "--seconds", "2", "--verbose"});
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_NE(r.output.find(std::string("Searchig adapters in ") + c.searched + "\n"), std::string::npos)
                << r.output;
            for (const auto& d : sim.Devices()) {
                bool listed = r.output.find(d.address + " - " + d.serial + "\n") != std::string::npos;
                EXPECT_EQ(listed, d.kind == "kx16") << d.serial << "\n" << r.output;
            }
            EXPECT_NE(r.output.find("Found 3 adapters\n"), std::string::npos) << r.output;
        }
        EXPECT_EQ(sim.Stop(), 0);
    });
    if (!skip.empty()) GTEST_SKIP() << skip;
}

} // namespace
