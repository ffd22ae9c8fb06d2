// The KX16 locator against simulated adapters on loopback.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "app/Host.h"
#include "discovery/FoundAdapterList.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Kx16Locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

class ListHost : public IHost
{
public:
    int MessageBox(const std::string&, const std::string&, unsigned) override { return HB_IDOK; }
    void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) override
    {
        list.Report(std::move(record), replace);
    }
    int GetFoundAdapterNet(const std::string& s, std::string& m, std::string& g, int& d) override
    {
        return list.GetNet(s, m, g, d);
    }
    CFoundAdapterList list;
};

class LocatorE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldHost = theHost;
        theHost = &m_host;
    }
    void TearDown() override { theHost = m_oldHost; }

    bool StartSim(const std::vector<std::string>& args)
    {
        std::vector<std::string> a = args;
        a.insert(a.end(), {"--locator-port", std::to_string(m_sim.BlockPort())});
        bool ok = m_sim.Start(a);
        EXPECT_TRUE(ok) << m_sim.Error();
        return ok;
    }

    // Runs the search as the window's timer does, until done() or the limit.
    void RunSearch(CKx16Locator& locator, const std::function<bool()>& done, int limitMs = 30000)
    {
        auto end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && Clock::now() < end) {
            locator.WaitNextStep(200);
            locator.Poll();
        }
    }

    std::set<std::string> Serials(const std::string& kind)
    {
        std::set<std::string> s;
        for (const auto& d : m_sim.Devices())
            if (d.kind == kind) s.insert(d.serial);
        return s;
    }

    std::set<std::string> ListedSerials()
    {
        std::set<std::string> s;
        for (int i = 0; i < m_host.list.Count(); ++i)
            m_host.list.With(i, [&](CBaseFoundInfo* r) { s.insert(r->m_serial); });
        return s;
    }

    testenv::ConfigScope m_config;
    testenv::LogCapture m_log;
    ListHost m_host;
    IHost* m_oldHost = nullptr;
    testenv::KxSimProcess m_sim;
};

TEST_F(LocatorE2E, ListsTheMatchingChipOnceEachOverSeveralHellos)
{
    ASSERT_TRUE(StartSim({"--kx16", "3", "--kx160", "2"}));
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(m_sim.BlockPort());
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    EXPECT_TRUE(locator.IsSearching());
    // Three hellos, each answered by all five adapters.
    RunSearch(locator, [&] { return locator.GetHelloCount() >= 3 && m_host.list.Count() >= 3; });
    // Let the third hello's answers come in too.
    RunSearch(locator, [] { return false; }, 600);
    locator.Stop();
    EXPECT_FALSE(locator.IsSearching());

    EXPECT_EQ(m_host.list.Count(), 3);
    EXPECT_EQ(ListedSerials(), Serials("kx16"));
    EXPECT_EQ(m_host.list.TakeAdded().size(), 3u);
    for (int i = 0; i < m_host.list.Count(); ++i)
        m_host.list.With(i, [&](CBaseFoundInfo* base) {
            auto* r = dynamic_cast<CKx16FoundInfo*>(base);
            ASSERT_TRUE(r);
            const testenv::SimDevice* d = m_sim.FindSerial(r->m_serial);
            ASSERT_TRUE(d) << r->m_serial;
            EXPECT_EQ(std::string(r->m_ip), d->address);
            EXPECT_EQ(r->m_hasInfo, 1);
            EXPECT_NE(std::string(r->m_target).find("SC12"), std::string::npos);
            EXPECT_EQ(r->m_devInterface, 2);
        });

    std::vector<std::string> lines = m_log.Lines();
    auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    auto searching = at("Searchig adapters in 127.255.255.255");
    ASSERT_LT(searching, ptrdiff_t(lines.size()));
    EXPECT_LT(searching, at("Sent 'hello' request 1"));
    EXPECT_LT(at("Sent 'hello' request 1"), at("Sent 'hello' request 2"));
    EXPECT_LT(at("Sent 'hello' request 2"), at("Sent 'hello' request 3"));
}

TEST_F(LocatorE2E, Kx160FilterListsOnlyTheKx160Family)
{
    ASSERT_TRUE(StartSim({"--kx16", "2", "--kx160", "2"}));
    CKx16Locator locator;
    locator.SetChipFilter("SC143");
    locator.SetPort(m_sim.BlockPort());
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    RunSearch(locator, [&] { return m_host.list.Count() >= 2; });
    RunSearch(locator, [] { return false; }, 600);
    locator.Stop();
    EXPECT_EQ(ListedSerials(), Serials("kx160"));
}

TEST_F(LocatorE2E, StopEndsAPendingReceiveAtOnce)
{
    // Nobody listens on this port: the receive after the hello waits for the link's 5 seconds.
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    locator.SetPort(m_sim.BlockPort() + 7);
    ASSERT_EQ(locator.Start("127.0.0.1"), 0);
    locator.Poll();
    auto t0 = Clock::now();
    locator.Stop();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_LT(took, 2000) << "the receive ran into its time-out instead of being broken off";
    EXPECT_FALSE(locator.IsSearching());
    EXPECT_FALSE(m_log.Contains("Timeout"));
    EXPECT_TRUE(m_log.Contains("UDP>> Channel closed"));
    // Stopping an idle locator does nothing, and polling it neither.
    locator.Stop();
    EXPECT_EQ(locator.Poll(), 0);
}

TEST_F(LocatorE2E, AddressChangeMovesOneAdapterOnly)
{
    ASSERT_TRUE(StartSim({"--kx16", "2"}));
    ASSERT_EQ(m_sim.Devices().size(), 2u);
    const testenv::SimDevice target = m_sim.Devices()[0];
    const testenv::SimDevice other = m_sim.Devices()[1];
    // A free address in the fixture's own block.
    std::string first = m_sim.BlockFirstIp();
    std::string newIp = first.substr(0, first.rfind('.') + 1) + "99";

    CKx16Locator locator;
    locator.SetPort(m_sim.BlockPort());
    ASSERT_EQ(locator.SendIpConfig("127.255.255.255", target.serial.c_str(), newIp.c_str(), "255.0.0.0",
                                   "127.0.0.1", 0),
              0);
    EXPECT_TRUE(m_log.Contains("New IP config. sent (127.255.255.255 -> " + newIp + ", M: 255.0.0.0, G: 127.0.0.1, Dhcp: 0)"));
    std::string changed = m_sim.WaitLine("kxsim changed " + target.serial);
    ASSERT_FALSE(changed.empty()) << m_sim.Output();

    locator.SetChipFilter("SC12");
    ASSERT_EQ(locator.Start("127.255.255.255"), 0);
    RunSearch(locator, [&] { return m_host.list.Count() >= 2; });
    locator.Stop();
    std::string mask, gw;
    int dhcp = -1;
    ASSERT_EQ(m_host.list.GetNet(target.serial, mask, gw, dhcp), 1);
    EXPECT_EQ(mask, "255.0.0.0");
    EXPECT_EQ(gw, "127.0.0.1");
    int ti = m_host.list.IndexOf(target.serial), oi = m_host.list.IndexOf(other.serial);
    ASSERT_GE(ti, 0);
    ASSERT_GE(oi, 0);
    m_host.list.With(ti, [&](CBaseFoundInfo* r) { EXPECT_EQ(std::string(r->m_ip), newIp); });
    m_host.list.With(oi, [&](CBaseFoundInfo* r) { EXPECT_EQ(std::string(r->m_ip), other.address); });
}

TEST_F(LocatorE2E, StartFailsOnAnUnresolvableAddress)
{
    CKx16Locator locator;
    locator.SetChipFilter("SC12");
    EXPECT_EQ(locator.Start("no.such.host.invalid"), -1);
    EXPECT_FALSE(locator.IsSearching());
    EXPECT_TRUE(m_log.Contains("UDP>> Cannot resolve recipient"));
}

TEST_F(LocatorE2E, CliFindPrintsTheAdaptersAndTheCount)
{
    ASSERT_TRUE(StartSim({"--kx16", "3", "--kx160", "2"}));
    std::string bin = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";
    std::string port = std::to_string(m_sim.BlockPort());
    for (const auto& [family, kind, count] :
         {std::tuple<std::string, std::string, int>{"kx16", "kx16", 3}, {"kx160", "kx160", 2}}) {
        testrun::Result r = testrun::Run({bin, "find", "--family", family, "--address", "127.255.255.255",
                                          "--seconds", "2", "--port", port});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status, 0) << r.output;
        for (const auto& d : m_sim.Devices()) {
            bool listed = r.output.find(d.address + " - " + d.serial + "\n") != std::string::npos;
            EXPECT_EQ(listed, d.kind == kind) << d.serial << "\n" << r.output;
        }
        EXPECT_NE(r.output.find("Found " + std::to_string(count) + " adapters\n"), std::string::npos) << r.output;
    }
    testrun::Result bad = testrun::Run({bin, "find", "--family", "kx99"});
    EXPECT_EQ(bad.status, 2);
}

} // namespace
