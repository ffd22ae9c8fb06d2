// chtl.dl_ against kxsim's flash loader: what it prints, logs and exits with, the serial check, the
// faults the adapter shows, and the wire as docs/chiptool-protocol.md writes it.
#include "BiosImage.h"
#include "KxSimProcess.h"
#include "SimClients.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

using namespace testenv;

namespace {

// Runs the chtl.dl_ program against a simulator with two adapters and checks its exit status,
// printed text, log file, the image stored in the adapter's folder and the frames in the
// simulator's journal. Start launches the simulator, picks the second adapter as the target and
// writes the image, so it has to come before Load or Ident. Load builds a normal command line and
// hands it to Tool, which returns a ToolRun with what the tests compare. Ident leaves the program
// out and speaks the wire itself, to learn the adapter's mac and to check the frames byte by byte.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct ToolRun
{
    // Stays -1 until a run fills it in. The tests expect 0 for a finished transfer, 1 for one that
    // failed, 2 for a bad command line and 3 for an image that cannot be used.
    int status = -1;
    std::string out;
    std::vector<std::string> log;
};

class ChipToolTest : public ::testing::Test
{
protected:
    void Start(std::vector<std::string> args = {})
    {
        // The defaults go in front of the caller's arguments. The first of the two adapters is
        // left alone, so a test can show that nothing reached it.
        args.insert(args.begin(), {"--kx16", "2", "--boot-ms", "50", "--flash-ms", "50"});
        ASSERT_TRUE(sim.Start(args)) << sim.Error();
        ASSERT_EQ(sim.Devices().size(), 2u);
        dev = sim.Devices()[1];
        ASSERT_TRUE(WriteFile(image, testbios::TemplateImage(20000, 40)));
    }

    ToolRun Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(DRAVIST_BIN_DIR) + "/chtl.dl_");
        // The log of an earlier run has to go first, or a run that writes none would be judged by
        // old lines.
        std::remove(logPath.c_str());
        CommandResult r = RunCommand(args);
        return {r.status, r.out + r.err, SplitLines(ReadFile(logPath))};
    }

    ToolRun Load(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"program", "/net:" + dev.address};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"/file:" + image, "/log:" + logPath});
        return Tool(args);
    }

    // The adapter's IDENT answer, read with a client of the test's own.
    std::string Ident()
    {
        TcpText c;
        if (c.Connect(dev.address, 8050) != 0) return std::string();
        // HELLO, then a frame of another protocol: IDENT, then NAK 1 and the end of the connection.
        c.Send(std::string("CHTL\x01\x01\x00\x00", 8) + std::string("HTTP/1.0", 8));
        // Received is read only after the adapter has closed the connection, so both answers are
        // complete by then.
        c.WaitClosed();
        return c.Received();
    }

    std::string Stored() const { return dev.folder + "/bios.hex"; }

    ScratchDir work;
    KxSimProcess sim;
    SimDevice dev;
    std::string image = work / "image.hex";
    std::string logPath = work / "tool.log";
};

TEST_F(ChipToolTest, LoadsTheImageAndTheAdapterRestarts)
{
    Start();
    ToolRun r = Load();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Found IPC@CHIP serial " + dev.serial + " (SC12-IPC)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bytes (100%)"), std::string::npos);
    EXPECT_NE(r.out.find("Flash image programmed; the adapter restarts"), std::string::npos);
    ASSERT_EQ(r.log.size(), 4u);
    EXPECT_EQ(r.log[0], "Programming flash image at " + dev.address);
    // rfind with position 0 tests for a prefix. The size is that of the HEX text on disk, not of
    // the 20000 passed to TemplateImage.
    EXPECT_EQ(r.log[1].rfind("Image: " + std::to_string(ReadFile(image).size()) + " bytes, ", 0), 0u) << r.log[1];
    EXPECT_EQ(r.log[2], "IPC@CHIP serial " + dev.serial);
    EXPECT_EQ(r.log[3], "Flash image programmed");

    EXPECT_EQ(ReadFile(Stored()), ReadFile(image));
    EXPECT_FALSE(sim.WaitLine("kxsim bios " + dev.serial).empty());
    EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
    EXPECT_FALSE(Exists(sim.Devices()[0].folder + "/bios.hex"));   // the other adapter was not touched

    // On the wire: hello, begin, the image in pieces, end; nothing to the other adapter.
    auto frames = sim.Journal(dev.address, "CHIP");
    // Four is the smallest complete transfer: HELLO, BEGIN, one DATA and END. The loop below
    // therefore starts at 2 and stops before the last frame.
    ASSERT_GE(frames.size(), 4u) << ReadFile(sim.JournalPath());
    EXPECT_EQ(frames.front().rfind("HELLO ", 0), 0u);
    EXPECT_EQ(frames[1].rfind("BEGIN ", 0), 0u);
    EXPECT_EQ(frames.back().rfind("END ", 0), 0u);
    for (size_t i = 2; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].rfind("DATA ", 0), 0u) << frames[i];
    EXPECT_TRUE(sim.Journal(sim.Devices()[0].address, "CHIP").empty());

    // Back after its restart, and loadable again.
    EXPECT_EQ(Load().status, 0);
}

TEST_F(ChipToolTest, SerialNumberMustBeTheChipsOwn)
{
    Start();
    std::string ident = Ident();
    // The newline in the pattern ties the key to the start of a line. It makes the match five
    // characters long, so the 12 digits of the value begin at m + 5.
    size_t m = ident.find("\nmac=");
    ASSERT_NE(m, std::string::npos) << ident;
    std::string mac = ident.substr(m + 5, 12);

    struct Case
    {
        std::string serial;
        bool accepted;
    };
    // Case and leading zeros do not matter, and the last five of the mac's 12 digits (substr from
    // 7) are enough. An extra digit at the end makes another number and is refused.
    const Case cases[] = {
        {dev.serial, true},
        {Lower(dev.serial), true},
        {"00" + dev.serial, true},
        {mac.substr(7), true},   // the form read off the label
        {"ABCDE", false},
        {dev.serial + "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // An image stored by an accepted case would make the check for a refused one fail, so each
        // case starts without the file.
        std::remove(Stored().c_str());
        ToolRun r = Load({"/nofind:" + c.serial});
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out.find("Found IPC@CHIP"), std::string::npos);   // it did not ask
            // The log repeats the serial as it was typed, lower case or zeros included. at()
            // throws on a short log, where [] would read past its end.
            EXPECT_EQ(r.log.at(2), "IPC@CHIP serial " + c.serial);
            EXPECT_FALSE(sim.WaitLine("kxsim rebooted " + dev.serial).empty());
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("Error: transfer failed: serial number " + c.serial + " is not this chip's (code 2)"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.log.back(), "Error in transfer: serial number " + c.serial + " is not this chip's (code 2)");
            EXPECT_FALSE(Exists(Stored()));
        }
    }
}

TEST_F(ChipToolTest, AdapterFaultsEndTheTransfer)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* out;
    };
    // An abort by the adapter is printed as "transfer aborted", a CRC mismatch as "transfer
    // failed". Both exit with 1, and the log starts both with the same "Error in transfer: ".
    const Case cases[] = {
        {"abort at the start", {"--chip-abort", "0"}, "Error: transfer aborted: transfer aborted by the adapter (code 7)"},
        {"abort midway", {"--chip-abort", "9000"}, "Error: transfer aborted: transfer aborted by the adapter (code 7)"},
        {"damaged byte", {"--chip-corrupt", "20000"},
         "Error: transfer failed: image damaged on the way (CRC32 mismatch) (code 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults are start arguments of the simulator, so each case needs a simulator of its
        // own, stopped at the end of the loop body.
        Start(c.args);
        ToolRun r = Load();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back().rfind("Error in transfer: ", 0), 0u) << r.log.back();
        EXPECT_FALSE(Exists(Stored()));
        sim.Stop();
    }
}

TEST_F(ChipToolTest, NothingIsSentWithoutAGoodImageOrCommandLine)
{
    Start();
    struct Case
    {
        const char* name;
        std::string file;   // image text; empty: no such file
        int status;
        const char* log;
    };
    // The bytes of an Intel HEX record, checksum included, must add up to 0 modulo 256.
    // 04+00+10+00+01+02+03+04 is 1E, so E2 is right and the E3 of the first case is wrong. The
    // second case has correct sums throughout, which leaves the record type as the only reason to
    // refuse it.
    const Case cases[] = {
        {"checksum error", ":020000021000EC\n:0400100001020304E3\n:00000001FF\n", 3,
         "Error in transfer: not a valid image: line 2: checksum error"},
        {"linear address record", ":020000040001F9\n:0400100001020304E2\n:00000001FF\n", 3,
         "Error in transfer: not a valid image: line 1: record type not supported by the chip"},
        {"no end record", ":0400100001020304E2\n", 3, "Error in transfer: not a valid image: no end record"},
        {"no file", "", 3, "Error in transfer: cannot read the image file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = work / "bad.hex";
        // The "no file" case needs the path to be absent, and the case before it has just written
        // there.
        std::remove(path.c_str());
        if (!c.file.empty()) WriteFile(path, c.file);
        // Load would name the good image, so the command line is spelled out here.
        ToolRun r = Tool({"program", "/net:" + dev.address, "/file:" + path, "/log:" + logPath});
        EXPECT_EQ(r.status, c.status) << r.out;
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back(), c.log);
        EXPECT_NE(r.out.find("Error: transfer failed: "), std::string::npos);
    }
    EXPECT_FALSE(Exists(Stored()));

    // Nobody listening.
    ToolRun r = Load({"/port:1"});
    // The image is good this time, so the failure counts as a transfer error (1) and not as an
    // image error (3).
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: transfer failed: no connection to " + dev.address), std::string::npos) << r.out;

    // Bad command lines: usage, nothing logged.
    const std::vector<std::vector<std::string>> usage = {
        {},
        {"erase", "/net:" + dev.address},
        {"program", "/net:adapter.local", "/file:" + image},
        {"program", "/net:" + dev.address, "/nofind:12G45", "/file:" + image},
        {"program", "/net:" + dev.address, "/nofind:" + std::string(28, '1'), "/file:" + image},
        {"program", "/net:" + dev.address},
        {"program", "/file:" + image},
        {"program", "/net:" + dev.address, "/file:" + image, "extra"},
    };
    // Each line breaks one rule: no command, an unknown one, a host name for the address, a
    // non-hex digit, a serial of 28 digits, a missing /file, a missing /net, a surplus word.
    for (const auto& args : usage) {
        ToolRun u = Tool(args);
        EXPECT_EQ(u.status, 2) << u.out;
        EXPECT_NE(u.out.find("usage: chtl.dl_ program"), std::string::npos);
    }
    EXPECT_FALSE(Exists(Stored()));
}

TEST_F(ChipToolTest, IdentAndNakAsTheWireTableSays)
{
    Start();
    std::string got = Ident();
    // IDENT: header, then key=value lines.
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got.substr(0, 6), std::string("CHTL\x01\x81", 6));
    // The length is big-endian and counts only the payload after the 8 header bytes: 00 5A would
    // mean 90. The casts stop a byte above 7F from being sign-extended.
    size_t len = static_cast<unsigned char>(got[6]) << 8 | static_cast<unsigned char>(got[7]);
    ASSERT_GE(got.size(), 8 + len);
    std::string ident = got.substr(8, len);
    EXPECT_NE(ident.find("serial=" + dev.serial + "\n"), std::string::npos) << ident;
    EXPECT_NE(ident.find("chip=SC12-IPC\n"), std::string::npos);
    EXPECT_NE(ident.find("max=4194304\n"), std::string::npos);
    // Then NAK code 1 for the frame that was not ours, and the connection ends.
    std::string nak = got.substr(8 + len);
    // Nine bytes are the header and at least one payload byte, the code, which is read at index 8.
    ASSERT_GE(nak.size(), 9u);
    EXPECT_EQ(nak.substr(0, 6), std::string("CHTL\x01\x7F", 6));
    EXPECT_EQ(nak[8], '\x01');
}

} // namespace
