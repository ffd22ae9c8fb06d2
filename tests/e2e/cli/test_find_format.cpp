// dravist-cli find --format: every field of the found records as JSON (one object) and as CSV (a
// header and a line per adapter), against simulated adapters; the count line goes to standard
// error then, so that standard output is data alone.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

class FindFormat : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.Start({"--kx16", "2", "--kx160", "1", "--locator-port", std::to_string(m_sim.BlockPort())}))
            << m_sim.Error();
    }
    // Standard output alone: the JSON or CSV a script reads.
    testrun::Result Find(const std::string& format)
    {
        return testrun::Run({"sh", "-c", "exec \"$0\" find --family kx16 --address 127.255.255.255 --seconds 1 --port \"$1\" "
                                         "--format \"$2\" 2>/dev/null",
                             kCli, std::to_string(m_sim.BlockPort()), format});
    }
    testenv::ConfigScope m_config;
    testenv::KxSimProcess m_sim;
};

TEST_F(FindFormat, JsonHoldsEveryFieldOfEachAdapter)
{
    const auto r = Find("json");
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.output;
    EXPECT_EQ(j["family"], "kx16");
    ASSERT_EQ(j["count"], 2) << r.output;
    std::set<std::string> serials;
    for (const auto& a : j["adapters"]) {
        const testenv::SimDevice* d = m_sim.FindSerial(a["serial"].get<std::string>());
        ASSERT_NE(d, nullptr) << a.dump();
        EXPECT_EQ(d->kind, "kx16");
        EXPECT_EQ(a["address"], d->address);
        EXPECT_EQ(a["netmask"], "255.0.0.0");
        EXPECT_EQ(a["gateway"], "127.0.0.1");
        EXPECT_EQ(a["dhcp"], 0);
        EXPECT_EQ(a["firmware"], "1.10");
        EXPECT_EQ(a["target"], "SC12-IPC");
        EXPECT_EQ(a["mac"].get<std::string>().rfind("0012A4", 0), 0u) << a.dump();
        EXPECT_FALSE(a["name"].get<std::string>().empty());
        serials.insert(a["serial"]);
    }
    EXPECT_EQ(serials.size(), 2u);
}

TEST_F(FindFormat, CsvHasAHeaderAndALinePerAdapter)
{
    const auto r = Find("csv");
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream in(r.output);
    std::string header, line;
    std::getline(in, header);
    EXPECT_EQ(header, "family,address,serial,mac,name,model,firmware,boot,hardware,target,application,"
                      "application_version,dhcp,netmask,gateway");
    int rows = 0;
    while (std::getline(in, line)) {
        ++rows;
        EXPECT_EQ(line.rfind("kx16,127.", 0), 0u) << line;
        EXPECT_NE(line.find(",SC12-IPC,,,0,255.0.0.0,127.0.0.1"), std::string::npos) << line;
    }
    EXPECT_EQ(rows, 2) << r.output;
}

// A converter is listed at its first answer and read afterwards: the JSON holds what the read gave.
TEST(FindFormatRv05, JsonHoldsWhatEachConverterWasReadToHold)
{
    testenv::ConfigScope config;
    testenv::KxSimProcess sim;
    const std::string port = std::to_string(sim.BlockPort());
    ASSERT_TRUE(sim.Start({"--rv05", "2", "--rv05-port", port})) << sim.Error();
    const auto r = testrun::Run({"sh", "-c", "exec \"$0\" find --family rv05 --address 127.255.255.255 --port \"$1\" "
                                             "--format json 2>/dev/null",
                                 kCli, port});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto j = nlohmann::json::parse(r.output, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.output;
    ASSERT_EQ(j["count"], 2) << r.output;
    for (const auto& a : j["adapters"]) {
        ASSERT_NE(sim.FindSerial(a["serial"].get<std::string>()), nullptr) << a.dump();
        EXPECT_EQ(a["firmware"], "03.05") << a.dump();
        EXPECT_EQ(a["application"], "Varnok RV05 gateway") << a.dump();
        EXPECT_EQ(a["netmask"], "255.0.0.0") << a.dump();
        EXPECT_EQ(a["name"].get<std::string>().rfind("RV05_", 0), 0u) << a.dump();
    }
}

TEST(FindFormatOption, AnUnknownFormatIsRefused)
{
    const auto r = testrun::Run({kCli, "find", "--family", "kx16", "--format", "xml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("--format takes text, json or csv"), std::string::npos) << r.output;
}

} // namespace
