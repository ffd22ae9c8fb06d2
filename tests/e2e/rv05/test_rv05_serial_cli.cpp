// dravist-cli rv05-serial against kxsim's boot loader, as a script runs it: the BIOS image arrives
// byte for byte, reset and test answer 0, bad command lines answer 2.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {

// Full path of the program under test, shared by both tests, so the search path plays no part.
const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

TEST(Rv05SerialCli, LoadsResetsAndTests)
{
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    testenv::KxSimProcess sim;
    ASSERT_TRUE(sim.Start({"--bootloader"})) << sim.Error();
    const testenv::SimDevice* loader = nullptr;
    for (const auto& d : sim.Devices())
        if (d.kind == "bootloader") loader = &d;
    ASSERT_NE(loader, nullptr);
    std::string image;
    // Neighbouring bytes differ and the run is long, so lost or swapped pieces show up. The
    // largest product, 149999 * 7919 = 1187842081, still fits an int. For i = 1, 7919 >> 3 is 989,
    // or 0x3DD, and the byte kept is 0xDD.
    for (int i = 0; i < 150000; ++i) image.push_back(char((i * 7919) >> 3));
    ASSERT_TRUE(testenv::WriteFile(dir / "new.bos", image));

    auto r = testrun::Run({kCli, "rv05-serial", "bios", "--port", loader->address, "--file", dir / "new.bos"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("SERIAL>> Transmit OK"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Result: 0"), std::string::npos) << r.output;
    // Compared inside EXPECT_TRUE, so a mismatch does not print two images of 150000 bytes.
    EXPECT_TRUE(testenv::ReadFile(loader->folder + "/bios.bos") == image);

    r = testrun::Run({kCli, "rv05-serial", "reset", "--port", loader->address});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(sim.WaitLine("kxsim bootloader reset", 5000).empty());
    // By its COM number from the settings file.
    ASSERT_TRUE(testenv::WriteFile(config.Path(), "[SerialPorts]\nCOM42=" + loader->address + "\n"));
    // Until now the port was given as the device's address; here the name COM42 has to be looked
    // up in the settings file just written.
    r = testrun::Run({kCli, "rv05-serial", "test", "--port", "COM42"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("SERIAL>> COM 42 opened"), std::string::npos) << r.output;
}

TEST(Rv05SerialCli, BadCommandLines)
{
    testenv::ConfigScope config;
    // In order: no action, no port, an unknown action, a port name not of the COM form, bios
    // without a file, and bios with a file that does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {"rv05-serial"},
        {"rv05-serial", "test"},
        {"rv05-serial", "flash", "--port", "COM1"},
        {"rv05-serial", "test", "--port", "ttyS0"},
        {"rv05-serial", "bios", "--port", "COM1"},
        {"rv05-serial", "bios", "--port", "COM1", "--file", "/nonexistent/new.bos"},
    };
    // Taken by value, because the program's path is put in front of the arguments.
    for (auto args : cases) {
        args.insert(args.begin(), kCli);
        const auto r = testrun::Run(args);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.output;
    }
    // A port with no device: the open's answer (-1), as 255.
    const auto r = testrun::Run({kCli, "rv05-serial", "test", "--port", "COM255"});
    // An exit status keeps just the low eight bits, so -1 arrives as 255 and stays distinct from
    // the 2 of a bad command line.
    EXPECT_EQ(r.status, 255) << r.output;
}

} // namespace
