// dravist-cli against simulated converters, as a script uses it: find, an upgrade from the RV05
// example archive, and a configuration saved from one converter and loaded into another.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "rv05/neci/Neci.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// Runs the real dravist-cli as a child process against a fleet of simulated converters. Derived
// fixtures change the fleet or its options through the two virtual functions, which work because
// SetUp calls them and not the constructor.
class Rv05Cli : public ::testing::Test
{
protected:
    // More options of the simulated converters.
    virtual std::vector<std::string> SimOptions() const { return {}; }
    virtual std::vector<std::string> Fleet() const { return {"--rv05", "3", "--rv05-unlisted"}; }

    void SetUp() override
    {
        port = std::to_string(sim.BlockPort() + 1);
        std::vector<std::string> options = Fleet();
        options.insert(options.end(), {"--rv05-port", port, "--rv05-boot-ms", "100", "--locator-port",
                                       std::to_string(sim.BlockPort())});
        const auto more = SimOptions();
        // These options go in last, so a derived fixture's value for an option, such as a boot
        // time of 2700, follows the one given above.
        options.insert(options.end(), more.begin(), more.end());
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        cfg = work / "dravist.ini";
        // Unlisted converters are left out, so an index into converters always means one that a
        // search should show. The entries are copies.
        for (const auto& d : sim.Devices())
            if (d.kind == "rv05") converters.push_back(d);
    }

    // With input, standard input is read from that file (not a terminal).
    testrun::Result Cli(std::vector<std::string> args, const std::string& input = "")
    {
        std::vector<std::string> argv = {"env", "TMPDIR=" + work.Path(), "DRAVIST_CONFIG=" + cfg,
                                         std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        // The shell takes the first word after its script, the input file, as $0 and the whole
        // command as "$@". Passing them as arguments keeps spaces, quotes and empty passwords
        // intact without any quoting here.
        if (!input.empty()) argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", input});
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--port", port});
        return testrun::Run(argv);
    }

    // Packs a copy of the example folders with the program itself, so the source tree is not
    // written to and the upgrade tests also depend on a working pack command.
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
    // The fleet has a fourth converter that answers but is not listed; the count shows that it was
    // left out.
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
    // "Result: OK" and its line end are 11 characters, so this checks that the result is the very
    // last line and not merely somewhere in the output.
    EXPECT_EQ(r.output.substr(r.output.size() - 11), "Result: OK\n") << r.output;
    EXPECT_EQ(ReadFile(d.folder + "/firmware.bin"),
              ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05/rv05_s/rv05fw.rom"));
    // The version is kept as two halves: 0x0003 is 3 and 0x000A is 10, which the show command
    // below prints as 03.10.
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
    // The simulated converters have no password in this fixture, so the refusal has to come from a
    // fault that holds for all of them.
    ASSERT_TRUE(sim.SetFaults("[all]\nrv05-refuse-login=1\n"));
    const SimDevice& d = converters.at(0);
    auto r = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", "nope"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("NECILIB>> Operation failed (may be incorrect password) (-1)"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("nope"), std::string::npos) << "the password is never shown";
    EXPECT_EQ(r.output.substr(r.output.size() - 11), "Result: ER\n") << r.output;
    // The upgrade must stop at the login: no firmware may have reached the converter.
    EXPECT_TRUE(ReadFile(d.folder + "/firmware.bin").empty());
}

TEST_F(Rv05Cli, ConfigurationSavedFromOneLoadsIntoAnother)
{
    const SimDevice &from = converters.at(0), &to = converters.at(2);
    // The two configurations must differ at the start, or their being equal after the load would
    // prove nothing.
    ASSERT_NE(ReadFile(from.folder + "/config.bin"), ReadFile(to.folder + "/config.bin"));
    std::string file = work / "one.cfg";
    auto s = Cli({"rv05", "save", "--address", from.address, "--file", file});
    ASSERT_EQ(s.status, 0) << s.output;
    // The file is 120 bytes of header and settings followed by the user configuration block of
    // 7919 bytes.
    EXPECT_EQ(fs::file_size(file), 8039u);
    auto l = Cli({"rv05", "load", "--address", to.address, "--file", file});
    ASSERT_EQ(l.status, 0) << l.output;
    EXPECT_NE(l.output.find("Configuration loaded successfully, RV05 is going to restart"), std::string::npos);
    EXPECT_EQ(ReadFile(from.folder + "/config.bin"), ReadFile(to.folder + "/config.bin"));
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + to.serial).empty());
    // The network settings stay the target's own unless asked for.
    EXPECT_NE(ReadFile(to.folder + "/rv05.ini").find("ip=" + to.address), std::string::npos);

    // Cut to 4000 of its 8039 bytes, the file must be refused for its length.
    ASSERT_TRUE(WriteFile(work / "bad.cfg", ReadFile(file).substr(0, 4000)));
    auto bad = Cli({"rv05", "load", "--address", to.address, "--file", work / "bad.cfg"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("File format or file length error"), std::string::npos) << bad.output;
}

// A configuration file is saved from converter 0; edit changes it at a byte offset.
std::string WithLe32(std::string file, size_t offset, uint32_t v)
{
    // The low byte goes first: 12345 is 0x3039 and is stored as 39 30 00 00. The file is taken by
    // value and returned, so calls can be nested to change several fields while the caller's copy
    // stays as saved.
    for (int i = 0; i < 4; ++i) file[offset + size_t(i)] = char(v >> (8 * i));
    return file;
}

// The file's offsets: IP mode, netmask, port 1 baud rate, port 2 data bits.
constexpr size_t kIpModeAt = 88, kNetmaskAt = 96, kPort1At = 104, kPort2At = 112, kDataBitsOf = 5;

TEST_F(Rv05Cli, ABadFileChangesNothingAndNamesTheFirstBadField)
{
    const SimDevice &from = converters.at(0), &to = converters.at(2);
    const std::string good = work / "good.cfg";
    ASSERT_EQ(Cli({"rv05", "save", "--address", from.address, "--file", good}).status, 0);
    const std::string saved = ReadFile(good);
    // Four fields are spoiled at once, from the IP mode at 88 to the data bits at 117. The message
    // must name the IP mode, which comes first in the file.
    std::string allBad = WithLe32(WithLe32(WithLe32(saved, kIpModeAt, 99), kNetmaskAt, 0), kPort1At, 12345);
    allBad[kPort2At + kDataBitsOf] = 3;
    std::string dataBits = saved;
    dataBits[kPort2At + kDataBitsOf] = 3;
    // The network field adds --network to the command. The rows that spoil the IP mode or the
    // netmask set it because those fields matter only when the network settings are to be loaded;
    // the port fields are checked without it.
    struct Case
    {
        const char* name;
        std::string file;
        bool network;
        const char* named;
    } cases[] = {
        {"all of them", allBad, true, "bad value: IP mode 99;"},
        {"netmask 0", WithLe32(saved, kNetmaskAt, 0), true, "bad value: netmask 0.0.0.0;"},
        {"a baud rate outside the table", WithLe32(saved, kPort1At, 12345), false, "bad value: port 1 baud rate 12345;"},
        {"3 data bits", dataBits, false, "bad value: port 2 data bits 3;"},
    };
    // Taken once before all the cases, so a change made by any of them would show in that case and
    // in those after it.
    const std::string ini = ReadFile(to.folder + "/rv05.ini"), config = ReadFile(to.folder + "/config.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = work / "bad.cfg";
        ASSERT_TRUE(WriteFile(file, c.file));
        std::vector<std::string> args = {"rv05", "load", "--address", to.address, "--file", file};
        if (c.network) args.push_back("--network");
        auto r = Cli(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.named), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(to.folder + "/rv05.ini"), ini) << "the converter's settings are as before";
        EXPECT_EQ(ReadFile(to.folder + "/config.bin"), config);
    }
}

// Success only for what is known of the restart: its answer, or the converter seen again after its
// boot with the loaded configuration; never when it did not restart.
TEST_F(Rv05Cli, LoadReportsOnlyARestartThatIsKnown)
{
    const SimDevice &from = converters.at(0), &to = converters.at(1);
    const std::string file = work / "one.cfg";
    ASSERT_EQ(Cli({"rv05", "save", "--address", from.address, "--file", file}).status, 0);
    // Each row is one way a restart can go: answered, done but its answer lost, not done at all,
    // and done with the loaded configuration forgotten. The third and fourth must fail with
    // different texts, because only in the third is the configuration still waiting to be saved.
    struct Case
    {
        const char* fault;
        int status;
        const char* says;
        bool restarts;
    } cases[] = {
        {"", 0, "Configuration loaded successfully, RV05 is going to restart\n", true},
        {"rv05-lose-restart=1", 0, "RV05 restarted (its answer was lost; the configuration read back is the one "
                                   "loaded)\n", true},
        {"rv05-ignore-restart=1", 1, "the RV05 did not restart: the configuration is written but not saved", false},
        {"rv05-lose-restart=1\nrv05-restart-forgets=1", 1, "after its restart the RV05 holds another user "
                                                         "configuration than the file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // The faults are set anew in each round for the target only; the first row leaves its
        // section empty. The converter that the file was saved from is not affected.
        ASSERT_TRUE(sim.SetFaults("[" + to.serial + "]\n" + c.fault + "\n"));
        auto r = Cli({"rv05", "load", "--address", to.address, "--file", file});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // The plain success text is reserved for an answered restart, so it must be missing in
        // every row with a fault, even in the one that succeeds.
        if (*c.fault) { EXPECT_EQ(r.output.find("going to restart"), std::string::npos) << r.output; }
        // The simulator's line is awaited only where a restart is due; in the row that ignores the
        // restart there would be nothing to wait for.
        if (c.restarts) { EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + to.serial).empty()); }
    }
}

// With the network settings, the read-back after a lost answer compares them too.
TEST_F(Rv05Cli, ALostRestartAnswerWithTheNetworkIsReadBack)
{
    const SimDevice& d = converters.at(2);
    const std::string file = work / "own.cfg";
    ASSERT_EQ(Cli({"rv05", "save", "--address", d.address, "--file", file}).status, 0);
    ASSERT_TRUE(sim.SetFaults("[" + d.serial + "]\nrv05-lose-restart=1\n"));
    // The converter loads its own saved file, so the network settings do not change its address
    // and it can be found again at the same place after the restart.
    auto r = Cli({"rv05", "load", "--address", d.address, "--file", file, "--network"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("the configuration read back is the one loaded"), std::string::npos) << r.output;
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + d.serial).empty());
}

TEST_F(Rv05Cli, PasswordsLongerThan15BytesAreRefusedUnsent)
{
    const SimDevice& d = converters.at(0);
    const std::string archive = PackExample();
    // Bytes, not characters: eight two-byte letters are 16 bytes.
    for (std::string pw : {std::string(16, 'p'), std::string(20, 'p'), std::string("\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                                                                                  "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4")}) {
        // The sizes are 16, 20 and 16. Sixteen is the smallest that must be refused, and the last
        // string would pass if letters were counted, as it has only eight.
        SCOPED_TRACE(pw.size());
        auto s = Cli({"rv05", "save", "--address", d.address, "--file", work / "x.cfg", "--password", pw});
        // The two commands refuse the same password with different exit statuses: save with 2,
        // upgrade with 1.
        EXPECT_EQ(s.status, 2) << s.output;
        EXPECT_NE(s.output.find("an RV05 converter keeps at most 15"), std::string::npos) << s.output;
        // The refusal must come before the output file is created, so no empty or partial file is
        // left.
        EXPECT_FALSE(fs::exists(work / "x.cfg"));
        auto u = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", pw});
        EXPECT_EQ(u.status, 1) << u.output;
        EXPECT_NE(u.output.find("an RV05 converter keeps at most 15"), std::string::npos) << u.output;
    }
    EXPECT_TRUE(ReadFile(d.folder + "/firmware.bin").empty()) << "nothing was loaded";
}

// A 2.00 application keeps only 5309 bytes: its configuration is read in as many, not asked beyond.
class Rv05CliOldApplication : public Rv05Cli
{
protected:
    std::vector<std::string> SimOptions() const override { return {"--rv05-app-version", "2.00"}; }
};

TEST_F(Rv05CliOldApplication, SaveReadsThe5309BytesItKeeps)
{
    const SimDevice& d = converters.at(0);
    const std::string file = work / "old.cfg";
    auto s = Cli({"rv05", "save", "--address", d.address, "--file", file});
    ASSERT_EQ(s.status, 0) << s.output;
    const std::string saved = ReadFile(file), kept = ReadFile(d.folder + "/config.bin");
    // The file keeps its full length even though the converter supplies fewer bytes, so a file
    // from either application version has the same layout.
    ASSERT_EQ(saved.size(), 8039u);
    // The block in the file: header 1.1, then the converter's bytes.
    EXPECT_EQ(saved.substr(120, 2), std::string("\x01\x01", 2));
    // The converter's own file has no header, so its first byte matches offset 138 of the saved
    // file: 120 for the block and 18 for the block's header. Nothing is checked after the 5309
    // bytes.
    EXPECT_EQ(saved.substr(120 + 18, 5309), kept.substr(0, 5309));
}

// A converter may take a while to answer again after its restart: the firmware step waits for it.
class Rv05CliSlowBoot : public Rv05Cli
{
protected:
    // 2700 ms instead of the fixture's 100, so that the converter is still silent when the upgrade
    // first tries to reach it again.
    std::vector<std::string> SimOptions() const override { return {"--rv05-boot-ms", "2700"}; }
};

TEST_F(Rv05CliSlowBoot, UpgradeWaitsForTheRestartedConverter)
{
    const std::string archive = PackExample();
    const SimDevice& d = converters.at(0);
    auto r = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", ""});
    EXPECT_EQ(r.status, 0) << r.output;
    // Success in the output alone would not be enough: the firmware that was loaded must be
    // identical to the one in the example.
    EXPECT_EQ(ReadFile(d.folder + "/firmware.bin"),
              ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/examples/rv05/rv05_s/rv05fw.rom"));
}

TEST_F(Rv05Cli, AFailedProgrammingSaysSo)
{
    const std::string archive = PackExample();
    const SimDevice& d = converters.at(0);
    ASSERT_TRUE(sim.SetFaults("[all]\nrv05-program-fail=1\n"));
    auto r = Cli({"upgrade", "--archive", archive, "--address", d.address, "--password", ""});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("NECILIB>> Programming failed: the converter could not program what it received (-14)"),
              std::string::npos)
        << r.output;
    // A failed programming has its own code, -14, and must not be reported with the general text
    // for -1, which would send the user after a password problem.
    EXPECT_EQ(r.output.find("may be incorrect password"), std::string::npos) << r.output;
}

// More converters than a search lists: the first 256 are listed and the end is not success.
class Rv05CliCrowd : public Rv05Cli
{
protected:
    // One converter beyond the limit of 256, and no unlisted one, so every simulated converter
    // counts towards it.
    std::vector<std::string> Fleet() const override { return {"--rv05", "257"}; }
};

TEST_F(Rv05CliCrowd, FindListsTheFirst256AndFails)
{
    auto r = Cli({"find", "--family", "rv05", "--address", "127.255.255.255"});
    EXPECT_EQ(r.status, 1) << r.output;
    size_t lines = 0;
    // Each comparison adds 1 or 0. Which converter is missing depends on the order of the answers,
    // so only the sum is checked: 256 of 257.
    for (const auto& d : converters) lines += r.output.find(d.address + " - " + d.serial + "\n") != std::string::npos;
    EXPECT_EQ(lines, 256u);
    EXPECT_NE(r.output.find("Found 256 adapters"), std::string::npos) << r.output.substr(r.output.size() - 400);
    EXPECT_NE(r.output.find("more than 256 converters answered; the first 256 are listed"), std::string::npos);
}

// What a converter calls itself is its own text: it cannot clear the terminal or forge a line.
TEST_F(Rv05Cli, ShowEscapesTheConvertersTexts)
{
    const SimDevice& d = converters.at(0);
    dsc_SetLinkOpt(std::stoi(port), 500, 3);
    // A lambda without captures can be passed as a plain function pointer, and it can reach these
    // variables only because they are static. The entry is copied out because it is needed for
    // attaching after the search is over.
    static uint8_t entry[DSC_ENTRY_SIZE];
    static bool found;
    // A static keeps its value when the test is repeated in the same process, so it has to be
    // cleared by hand.
    found = false;
    in_addr a{};
    ASSERT_EQ(inet_pton(AF_INET, d.address.c_str(), &a), 1);
    dsc_SetSearchOpt(2000, 0);
    dsc_EnumSearch(a.s_addr, [](const uint8_t* e) {
        // The callback can be called with a null pointer, which carries no entry and must not be
        // copied from.
        if (!e) return 1;
        std::memcpy(entry, e, sizeof entry);
        found = true;
        return 0;
    });
    ASSERT_TRUE(found);
    int h = -1;
    ASSERT_EQ(dsc_Attach(entry, &h), DSC_OK);
    ASSERT_EQ(dsc_Login(h, ""), DSC_OK);
    // The name holds an escape sequence that clears a terminal, and a line break followed by what
    // looks like the serial line of the output.
    ASSERT_EQ(dsc_SetName(h, "\x1B[2J\nSerial: FORGED"), DSC_OK);
    // The session is closed before the program runs, and the link options are put back, because
    // they hold for the whole process and not just for this test.
    dsc_Logout(h);
    dsc_Detach(h);
    dsc_SetLinkOpt(4810, 500, 3);

    auto r = Cli({"rv05", "show", "--address", d.address});
    EXPECT_EQ(r.status, 0) << r.output;
    // Both control bytes must appear as visible text, a backslash with x1B and one with x0A, so
    // the whole name stays on one line. The two checks after this make sure that the raw forms are
    // absent.
    EXPECT_NE(r.output.find("Name: \\x1B[2J\\x0ASerial: FORGED\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1B'), std::string::npos);
    EXPECT_EQ(r.output.find("\nSerial: FORGED"), std::string::npos);
    EXPECT_NE(r.output.find("(17/05/2024 09:30)"), std::string::npos) << r.output;
}

// A saved configuration is a file of the user's: a new one takes the umask, one saved over keeps
// its mode.
TEST_F(Rv05Cli, SavedConfigurationTakesTheUsersUmask)
{
    const SimDevice& d = converters.at(0);
    const std::string fresh = work / "fresh.cfg", kept = work / "kept.cfg";
    ASSERT_TRUE(WriteFile(kept, "old"));
    // 0600 differs from the 0640 that a newly created file gets here, so a save that replaced the
    // file by a new one without keeping its mode would be noticed.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    // A new file starts from 0666, and umask 027 takes away the group's write bit and all bits for
    // others, which leaves 0640.
    for (const auto& [file, mode] : {std::pair{fresh, 0640}, std::pair{kept, 0600}}) {
        SCOPED_TRACE(file);
        // Cli cannot be used because the umask must be set in the process that becomes the
        // program. The shell sets it and then replaces itself; the extra "sh" fills $0, so that
        // "$@" begins with env.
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
    // Both files end with a line break, as an editor would leave them. The right one can only work
    // if that line break is not taken as part of the password.
    ASSERT_TRUE(WriteFile(work / "right", std::string(kPassword) + "\n"));
    ASSERT_TRUE(WriteFile(work / "wrong", "nope\n"));
    const std::string file = work / "one.cfg";
    // The same right and wrong passwords are tried through both forms, and the last row gives none
    // at all. A failure must be exit status 1 in each.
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
        // The file of the round before is removed, so its existence afterwards says something
        // about this round only.
        fs::remove(file);
        std::vector<std::string> save = {"rv05", "save", "--address", d.address, "--file", file};
        save.insert(save.end(), c.options.begin(), c.options.end());
        auto s = Cli(save, c.input);
        EXPECT_EQ(s.status, c.status) << s.output;
        EXPECT_EQ(fs::exists(file), c.status == 0) << s.output;
        EXPECT_EQ(s.output.find(kPassword), std::string::npos) << s.output;
        // Without a saved file there is nothing to load.
        if (c.status != 0) continue;
        // Without a restart the success text ends after "successfully", so the line end in the
        // check below tells it from the text that announces a restart.
        std::vector<std::string> load = {"rv05", "load", "--address", d.address, "--file", file, "--no-restart"};
        load.insert(load.end(), c.options.begin(), c.options.end());
        auto l = Cli(load, c.input);
        EXPECT_EQ(l.status, 0) << l.output;
        EXPECT_NE(l.output.find("Configuration loaded successfully\n"), std::string::npos) << l.output;
    }
}

} // namespace
