// dravist-cli against simulated converters, as a script uses it: find, an upgrade from the RV05
// example archive, and a configuration saved from one converter and loaded into another.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

class Rv05Cli : public ::testing::Test
{
protected:
    // More options of the simulated converters.
    virtual std::vector<std::string> SimOptions() const { return {}; }

    void SetUp() override
    {
        port = std::to_string(sim.BlockPort() + 1);
        std::vector<std::string> options = {"--rv05", "3", "--rv05-unlisted", "--rv05-port", port, "--rv05-boot-ms",
                                            "100", "--locator-port", std::to_string(sim.BlockPort())};
        const auto more = SimOptions();
        options.insert(options.end(), more.begin(), more.end());
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        cfg = work / "dravist.ini";
        for (const auto& d : sim.Devices())
            if (d.kind == "rv05") converters.push_back(d);
    }

    // With input, standard input is read from that file (not a terminal).
    testrun::Result Cli(std::vector<std::string> args, const std::string& input = "")
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + work.Path(), "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        if (!input.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", input});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port", port});
        return testrun::Run(argv);
    }

    std::string PackExample()
    {
        std::string folders = work / "src-rv05", archive = work / "rv05.kxa";
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05", folders, fs::copy_options::recursive);
        auto r = Cli({"pack", "-t:" + archive, "-l:" + folders});
        EXPECT_EQ(r.status, 0) << r.output;
        return archive;
    }

    KxSimProcess sim;
    ScratchDir work;
    std::string cfg, port;
    std::vector<SimDevice> converters;
};

TEST_F(Rv05Cli, FindListsTheThreeListedConverters)
{
    ASSERT_EQ(converters.size(), 3u);
    auto r = Cli({"find", "--family", "rv05", "--address", "127.255.255.255"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const auto& d : converters) EXPECT_NE(r.output.find(d.address + " - " + d.serial + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Found 3 adapters"), std::string::npos) << r.output;
}

TEST_F(Rv05Cli, UpgradeLoadsTheArchivesFirmware)
{
    std::string archive = PackExample();
    const SimDevice& d = converters.at(1);
    auto r = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", ""});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Set system name RV05: result 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("NECILIB>> Update of firmware OK"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - 11), "Result: OK\n") << r.output;
    EXPECT_EQ(ReadFile(d.folder + "/firmware.bin"),
              ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05/rv05_s/rv05fw.rom"));
    EXPECT_NE(ReadFile(d.folder + "/rv05.ini").find("firmware=0x0003000A"), std::string::npos);

    auto show = Cli({"rv05", "show", "--address", d.address});
    EXPECT_EQ(show.status, 0) << show.output;
    EXPECT_NE(show.output.find("Name: RV05\n"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("Firmware: 03.10\n"), std::string::npos) << show.output;
    EXPECT_NE(show.output.find("Mode flag: 0\n"), std::string::npos) << show.output;
}

TEST_F(Rv05Cli, UpgradeWithAWrongPasswordFails)
{
    std::string archive = PackExample();
    ASSERT_TRUE(sim.SetFaults("[all]\nrv05-refuse-login=1\n"));
    const SimDevice& d = converters.at(0);
    auto r = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", "nope"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("NECILIB>> Operation failed (may be incorrect password) (-1)"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("nope"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(r.output.substr(r.output.size() - 11), "Result: ER\n") << r.output;
    EXPECT_TRUE(ReadFile(d.folder + "/firmware.bin").empty());
}

TEST_F(Rv05Cli, ConfigurationSavedFromOneLoadsIntoAnother)
{
    const SimDevice &from = converters.at(0), &to = converters.at(2);
    ASSERT_NE(ReadFile(from.folder + "/config.bin"), ReadFile(to.folder + "/config.bin"));
    std::string file = work / "one.cfg";
    auto s = Cli({"rv05", "save", "--address", from.address, "--file", file});
    ASSERT_EQ(s.status, 0) << s.output;
    EXPECT_EQ(fs::file_size(file), 8039u);
    auto l = Cli({"rv05", "load", "--address", to.address, "--file", file});
    ASSERT_EQ(l.status, 0) << l.output;
    EXPECT_NE(l.output.find("Configuration loaded successfully, RV05 is going to restart"), std::string::npos);
    EXPECT_EQ(ReadFile(from.folder + "/config.bin"), ReadFile(to.folder + "/config.bin"));
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + to.serial).empty());
    // The network settings stay the target's own unless asked for.
    EXPECT_NE(ReadFile(to.folder + "/rv05.ini").find("ip=" + to.address), std::string::npos);

    ASSERT_TRUE(WriteFile(work / "bad.cfg", ReadFile(file).substr(0, 4000)));
    auto bad = Cli({"rv05", "load", "--address", to.address, "--file", work / "bad.cfg"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("File format or file length error"), std::string::npos) << bad.output;
}

// A saved configuration is a file of the user's: a new one takes the umask, one saved over keeps
// its mode.
TEST_F(Rv05Cli, SavedConfigurationTakesTheUsersUmask)
{
    const SimDevice& d = converters.at(0);
    const std::string fresh = work / "fresh.cfg", kept = work / "kept.cfg";
    ASSERT_TRUE(WriteFile(kept, "old"));
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& [file, mode] : {std::pair{fresh, 0640}, std::pair{kept, 0600}}) {
        SCOPED_TRACE(file);
        auto r = testrun::Run({"/bin/sh", "-c", "umask 027 && exec \"$@\"", "sh", "env", "TMPDIR=" + work.Path(),
                               "DRAVIST_CONFIG=" + cfg, std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "rv05", "save",
                               "--address", d.address, "--file", file, "--port", port});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(static_cast<int>(fs::status(file).permissions()), mode);
        EXPECT_EQ(fs::file_size(file), 8039u);
    }
}

// Converters with a password: every rv05 action that logs in takes it in each of its forms.
class Rv05CliPassword : public Rv05Cli
{
protected:
    std::vector<std::string> SimOptions() const override { return {"--rv05-password", kPassword}; }
    static constexpr const char* kPassword = "s3cret";
};

TEST_F(Rv05CliPassword, SaveAndLoadTakeThePasswordFromAFileOrStandardInput)
{
    const SimDevice& d = converters.at(0);
    ASSERT_TRUE(WriteFile(work / "right", std::string(kPassword) + "\n"));
    ASSERT_TRUE(WriteFile(work / "wrong", "nope\n"));
    const std::string file = work / "one.cfg";
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        std::string input;  // standard input from this file
        int status;
    } cases[] = {
        {"file", {"--password-file", work / "right"}, "", 0},
        {"standard input", {"--password", "-"}, work / "right", 0},
        {"wrong file", {"--password-file", work / "wrong"}, "", 1},
        {"wrong on standard input", {"--password", "-"}, work / "wrong", 1},
        {"none", {}, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        std::vector<std::string> save = {"rv05", "save", "--address", d.address, "--file", file};
        save.insert(save.end(), c.options.begin(), c.options.end());
        auto s = Cli(save, c.input);
        EXPECT_EQ(s.status, c.status) << s.output;
        EXPECT_EQ(fs::exists(file), c.status == 0) << s.output;
        EXPECT_EQ(s.output.find(kPassword), std::string::npos) << s.output;
        if (c.status != 0) continue;
        std::vector<std::string> load = {"rv05", "load", "--address", d.address, "--file", file, "--no-restart"};
        load.insert(load.end(), c.options.begin(), c.options.end());
        auto l = Cli(load, c.input);
        EXPECT_EQ(l.status, 0) << l.output;
        EXPECT_NE(l.output.find("Configuration loaded successfully\n"), std::string::npos) << l.output;
    }
}

} // namespace
