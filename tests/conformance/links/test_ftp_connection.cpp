// The FTP link against a real FTP server (pyftpdlib) on 127.0.0.1.
#include "FtpServerProcess.h"
#include "LinkSteps.h"
#include "LoopbackListener.h"
#include "TestEnv.h"
#include "links/FtpConnection.h"
#include "links/FtpUploadStream.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

using testenv::FtpServerProcess;
using testenv::LogCapture;
using testenv::ScratchDir;

namespace {

std::string BinaryData(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    // Line ends and NULs that a text-mode transfer would change.
    s.replace(0, 8, std::string("\r\n\n\r\0\xff\x1a\r", 8));
    return s;
}

bool Has(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

class FtpLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = scratch / "root";
        std::filesystem::create_directory(root);
        ASSERT_TRUE(server.Start(root, "ftp", "Secr3tPw")) << server.Error();
    }
    void TearDown() override
    {
        if (link.IsConnected() || !link.WaitDone(0)) {
            link.m_nBreak = 1;
            link.WaitDone(WAIT_INFINITE_MS);
        }
        link.Close();
    }
    // Runs one queued request to its end and answers its result.
    int Finish(int queued) { return testenv::FinishQueued(link, queued); }
    int OpenLink(bool passive)
    {
        link.SetHost("127.0.0.1");
        link.SetPort(server.Port());
        link.SetLogin("ftp", "Secr3tPw");
        link.SetTimeout(10);
        link.SetRetries(2);
        link.SetPassiveMode(passive);
        return Finish(link.Open());
    }

    testenv::ConfigScope config;
    LogCapture log;
    ScratchDir scratch;
    std::string root;
    FtpServerProcess server;
    CFtpConnection link;
};

class FtpLinkModeTest : public FtpLinkTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FtpLinkModeTest, PutAndGetAreByteForByteInEitherMode)
{
    const bool passive = GetParam();
    ASSERT_EQ(OpenLink(passive), 0);
    EXPECT_TRUE(link.IsConnected());
    const std::string data = BinaryData(300 * 1024 + 7);
    const std::string local = scratch / "up.bin";
    ASSERT_TRUE(testenv::WriteFile(local, data));

    EXPECT_EQ(Finish(link.Put(local.c_str(), "up.bin")), 0);
    EXPECT_EQ(testenv::ReadFile(root + "/up.bin"), data);
    const std::string back = scratch / "back.bin";
    EXPECT_EQ(Finish(link.Get("up.bin", back.c_str())), 0);
    EXPECT_EQ(testenv::ReadFile(back), data);
    EXPECT_GE(link.GetLastTransferTime(), 1);

    const auto lines = log.Lines();
    EXPECT_TRUE(Has(lines, "FTP>> 1-th attemp to connect 127.0.0.1"));
    EXPECT_TRUE(Has(lines, "FTP>> Channel opened "));
    EXPECT_TRUE(Has(lines, "FTP>> Connected to 127.0.0.1"));
    EXPECT_TRUE(Has(lines, "FTP>> up.bin put to the host ("));
    EXPECT_TRUE(Has(lines, "FTP>> up.bin got from the host ("));
    EXPECT_FALSE(Has(lines, "Secr3tPw"));

    const auto wire = server.Commands();
    EXPECT_TRUE(Has(wire, "TYPE I"));
    if (passive) {
        EXPECT_TRUE(Has(wire, "EPSV") || Has(wire, "PASV"));
        EXPECT_FALSE(Has(wire, "EPRT") || Has(wire, "PORT"));
    } else {
        EXPECT_TRUE(Has(wire, "EPRT") || Has(wire, "PORT"));
        EXPECT_FALSE(Has(wire, "EPSV") || Has(wire, "PASV"));
    }

    EXPECT_EQ(link.Close(), 0);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Channel closed"));
    EXPECT_TRUE(Has(server.Commands(), "QUIT"));
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpLinkModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// The program gets only its own small files: more than 1 MiB is refused, announced or not, and
// puts keep no such cap.
TEST_F(FtpLinkTest, GetsAreCappedAtOneMebibyte)
{
    ASSERT_EQ(OpenLink(true), 0);
    struct Case { const char* name; size_t size; int result; };
    const Case cases[] = {{"chip.ini", 1024 * 1024, 0}, {"big.ini", 1024 * 1024 + 1, -1}, {"huge.ini", 5u << 20, -1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(testenv::WriteFile(root + "/" + c.name, BinaryData(c.size)));
        const std::string local = scratch / c.name;
        EXPECT_EQ(Finish(link.Get(c.name, local.c_str())), c.result) << c.name;
        EXPECT_EQ(std::filesystem::exists(local), c.result == 0) << c.name;
    }
    const std::string up = scratch / "up.bin";
    ASSERT_TRUE(testenv::WriteFile(up, BinaryData(3u << 20)));
    EXPECT_EQ(Finish(link.Put(up.c_str(), "up.bin")), 0);
    EXPECT_EQ(std::filesystem::file_size(root + "/up.bin"), 3u << 20);
}

class SlowFtpLinkTest : public FtpLinkTest
{
protected:
    void SetUp() override
    {
        server.SetSendLimit(200);
        FtpLinkTest::SetUp();
    }
};

// A peer that sends a few bytes a second cannot hold a get for longer than the transfer's
// time-out (before, anything above a byte a second went on for as long as the file lasted).
TEST_F(SlowFtpLinkTest, SlowGetIsGivenUp)
{
    ASSERT_EQ(OpenLink(true), 0);
    ASSERT_TRUE(testenv::WriteFile(root + "/chip.ini", BinaryData(512 * 1024)));
    const std::string local = scratch / "chip.ini";
    EXPECT_EQ(Finish(link.Get("chip.ini", local.c_str())), -1);
    EXPECT_FALSE(std::filesystem::exists(local));
}

TEST_F(FtpLinkTest, AdapterPathsAreSentAsTheyAre)
{
    std::filesystem::create_directory(root + "/b:");
    ASSERT_EQ(OpenLink(true), 0);
    const std::string local = scratch / "chip.ini";
    ASSERT_TRUE(testenv::WriteFile(local, "[TELNET]\r\nENABLE=1\r\n"));
    server.ClearCommands();
    EXPECT_EQ(Finish(link.Put(local.c_str(), "a:\\chip.ini")), 0);
    EXPECT_EQ(testenv::ReadFile(root + "/a:\\chip.ini"), "[TELNET]\r\nENABLE=1\r\n");
    // Under its temporary name beside it, then renamed: both names as they are.
    EXPECT_TRUE(Has(server.Commands(), "STOR a:\\chip.$$$"));
    EXPECT_TRUE(Has(server.Commands(), "RNTO a:\\chip.ini"));
    EXPECT_FALSE(Has(server.Commands(), "CWD a:"));

    EXPECT_EQ(Finish(link.ChangeDir("b:")), 0);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Change dir to b: OK"));
    EXPECT_TRUE(Has(server.Commands(), "CWD b:"));
    // The directory change holds for the next request of the session.
    EXPECT_EQ(Finish(link.Put(local.c_str(), "rel.ini")), 0);
    EXPECT_TRUE(std::filesystem::exists(root + "/b:/rel.ini"));
}

TEST_F(FtpLinkTest, RefusedLoginTriesEachAttemptAndFails)
{
    link.SetHost("127.0.0.1");
    link.SetPort(server.Port());
    link.SetLogin("ftp", "wrong");
    link.SetTimeout(10);
    link.SetRetries(2);
    EXPECT_EQ(Finish(link.Open()), -1);
    EXPECT_FALSE(link.IsConnected());
    const auto lines = log.Lines();
    EXPECT_TRUE(Has(lines, "FTP>> 1-th attemp to connect 127.0.0.1"));
    EXPECT_TRUE(Has(lines, "FTP>> 2-th attemp to connect 127.0.0.1"));
    EXPECT_EQ(CountPrefix(lines, "FTP>> Not connected: "), 2);
    // The server's reply and the library's error number follow the message.
    EXPECT_TRUE(Has(lines, "FTP>> Not connected: 530"));
    EXPECT_TRUE(Has(lines, ",SysEr67 "));
    EXPECT_FALSE(Has(lines, "Connected to"));
    EXPECT_FALSE(Has(lines, "wrong"));
    EXPECT_EQ(link.Close(), 0);
}

TEST_F(FtpLinkTest, FailedRequestsKeepTheConnection)
{
    ASSERT_EQ(OpenLink(true), 0);
    const std::string local = scratch / "keep.txt";
    ASSERT_TRUE(testenv::WriteFile(local, "old contents"));

    // A missing remote file: -1, message 115 with the server's reply; the local file is untouched.
    EXPECT_EQ(Finish(link.Get("missing.bin", local.c_str())), -1);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Get missing.bin error: 550"));
    EXPECT_EQ(testenv::ReadFile(local), "old contents");

    // An existing directory: -1 with message 117; the connection stays usable.
    EXPECT_EQ(Finish(link.MakeDir("data")), 0);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Remote dir data created "));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/data"));
    EXPECT_EQ(Finish(link.MakeDir("data")), -1);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Create remote dir data error: 550"));
    EXPECT_EQ(Finish(link.ChangeDir("nowhere")), -1);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Directory nowhere unaccessible"));
    // The server's own reply is still read and shown.
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Directory nowhere unaccessible550"));
    EXPECT_TRUE(link.IsConnected());
    // The refusals cost no session: the requests after them go on in the first login's.
    EXPECT_EQ(CountPrefix(server.Commands(), "USER ftp"), 1);

    // A get over an existing local file replaces it.
    ASSERT_TRUE(testenv::WriteFile(root + "/data/new.txt", "new"));
    EXPECT_EQ(Finish(link.Get("data/new.txt", local.c_str())), 0);
    EXPECT_EQ(testenv::ReadFile(local), "new");
    // No leftovers of the download beside the target.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(scratch.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // A local file that does not exist cannot be put.
    EXPECT_EQ(Finish(link.Put((scratch / "none").c_str(), "x.bin")), -1);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Put x.bin error: "));
    EXPECT_EQ(CountPrefix(server.Commands(), "USER ftp"), 1);
}

TEST_F(FtpLinkTest, ReopenAfterCloseAndRefusals)
{
    ASSERT_EQ(OpenLink(true), 0);
    EXPECT_EQ(link.Close(), 0);
    EXPECT_FALSE(link.IsConnected());
    // Without a connection a request fails at once.
    EXPECT_EQ(link.MakeDir("x"), -1);
    ASSERT_EQ(OpenLink(false), 0);
    EXPECT_TRUE(link.IsConnected());
    // Names that do not fit the link's fields are refused, never cut.
    const std::string longName(300, 'n');
    EXPECT_EQ(link.Put(longName.c_str(), "x"), -1);
    EXPECT_EQ(link.Get("x", longName.c_str()), -1);
    EXPECT_EQ(link.MakeDir(longName.c_str()), -1);
    EXPECT_EQ(link.Send("x", 1), -1);
    EXPECT_EQ(link.SendReceive("x", 1, nullptr, 0), -1);
    // A name with a line end would smuggle in a command: refused by the link.
    EXPECT_EQ(Finish(link.MakeDir("a\r\nDELE up.bin")), -1);
}

TEST(FtpLinkSilent, EachAttemptEndsAfterTheTimeout)
{
    testenv::ConfigScope config;
    LogCapture log;
    // A port that takes connections and never says a word.
    testenv::LoopbackListener silent;
    CFtpConnection link;
    link.SetHost("127.0.0.1");
    link.SetPort(silent.Port());
    link.SetTimeout(1);
    link.SetRetries(2);
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(60000));
    EXPECT_EQ(link.GetResult(), -1);
    EXPECT_FALSE(link.IsConnected());
    const auto lines = log.Lines();
    std::vector<std::string> ftp;
    for (auto& l : lines)
        if (l.rfind("FTP>> ", 0) == 0) ftp.push_back(l);
    const std::vector<std::string> expected = {"FTP>> 1-th attemp to connect 127.0.0.1", "FTP>> Channel opened ",
                                               "FTP>> Timeout", "FTP>> 2-th attemp to connect 127.0.0.1",
                                               "FTP>> Channel opened ", "FTP>> Timeout"};
    EXPECT_EQ(ftp, expected);
    // A time-out is information, not an error.
    for (auto& e : log.Entries())
        if (std::string(e.text) == "FTP>> Timeout") { EXPECT_EQ(e.colour, CCtrlInfoLog::KindColour(kLogInfo)); }
    EXPECT_EQ(link.Close(), 0);
}

// A break ends the request it was given to; the link's next requests start without it.
TEST_F(FtpLinkTest, BreakEndsALoginAndLeavesTheNextRequestsAlone)
{
    // A port that takes connections and never says a word.
    testenv::LoopbackListener silent;
    link.SetHost("127.0.0.1");
    link.SetPort(silent.Port());
    link.SetLogin("ftp", "Secr3tPw");
    link.SetTimeout(60);
    link.SetRetries(3);
    ASSERT_EQ(link.Open(), 0);
    // Given right after queuing, the break is seen by the first attempt whenever it starts.
    link.SetBreak();
    ASSERT_TRUE(link.WaitDone(60000));
    tagCONNREQ req{};
    link.IsBusy(&req);
    EXPECT_EQ(req.result, -1);
    EXPECT_EQ(req.state, -1);
    EXPECT_FALSE(Has(log.Lines(), "2-th attemp"));
    EXPECT_EQ(link.Close(), 0);

    // Nobody cleared the flag by hand: the open and the transfers still run.
    link.SetPort(server.Port());
    ASSERT_EQ(Finish(link.Open()), 0);
    const std::string local = scratch / "after.bin";
    ASSERT_TRUE(testenv::WriteFile(local, "after a break"));
    EXPECT_EQ(Finish(link.Put(local.c_str(), "after.bin")), 0);
    EXPECT_EQ(testenv::ReadFile(root + "/after.bin"), "after a break");
    EXPECT_EQ(Finish(link.MakeDir("later")), 0);
    link.IsBusy(&req);
    EXPECT_EQ(req.state, 0);
}

TEST(FtpLinkDefaults, LoginAndPortComeFromTheSettings)
{
    testenv::ConfigScope config;
    LogCapture log;
    ScratchDir scratch;
    const std::string root = scratch / "r";
    std::filesystem::create_directory(root);
    FtpServerProcess server;
    ASSERT_TRUE(server.Start(root, "tech", "pw42")) << server.Error();
    ASSERT_TRUE(testenv::WriteFile(config.Path(), "[Dravist]\nFtpUser=tech\nFtpPassword=pw42\nFtpPort=" +
                                                      std::to_string(server.Port()) + "\n"));
    CFtpConnection link;
    EXPECT_EQ(link.GetPort(), server.Port());
    link.SetHost("127.0.0.1");
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(60000));
    EXPECT_EQ(link.GetResult(), 0);
    EXPECT_TRUE(Has(server.Commands(), "USER tech"));
    EXPECT_FALSE(Has(log.Lines(), "pw42"));
    EXPECT_EQ(link.Close(), 0);

    testenv::ConfigScope empty;
    CFtpConnection plain;
    EXPECT_EQ(plain.GetPort(), 21);
}

// A put travels under the name TempPutName gives and takes its own name only when whole.
TEST(FtpLinkTempName, BesideTheFileWithTheTemporaryExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a:\\chip.ini", "a:\\chip.$$$"},
        {"a:/app/web/index.htm", "a:/app/web/index.$$$"},
        {"a:/app/README", "a:/app/README.$$$"},
        {"a:/app.d/file", "a:/app.d/file.$$$"},
        {"b:crc.ini", "b:crc.$$$"},
        {"up.tar.gz", "up.tar.$$$"},
        // No name of its own to put beside, or already the temporary one: put in place.
        {"a:/.hidden", ""},
        {"a:/old.$$$", ""},
        {"", ""},
    };
    for (const auto& [remote, tmp] : cases) EXPECT_EQ(CFtpConnection::TempPutName(remote), tmp) << remote;
}

// The server's renaming decides how a put reaches it: a server that renames never holds a cut file
// under the real name (the good one stays); one that cannot (the command unknown, or refused) gets
// the file under its own name, and a put that breaks off says which file it may have left cut.
struct RenameCase
{
    const char* name;
    const char* mode;  // the server's renaming, FtpServerProcess::SetRenaming
    bool renamed;
};

class FtpLinkRenameTest : public FtpLinkTest, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(FtpLinkRenameTest, CutPutNeverTakesTheGoodFilesPlace)
{
    const RenameCase& c = GetParam();
    if (std::string(c.mode) != "full") {
        server.Stop();
        server.SetRenaming(c.mode);
        ASSERT_TRUE(server.Start(root, "ftp", "Secr3tPw")) << server.Error();
    }
    ASSERT_EQ(OpenLink(true), 0);
    const std::string old = "the adapter's good file";
    const std::string target = root + "/app.bin";
    ASSERT_TRUE(testenv::WriteFile(target, old));
    const std::string data = BinaryData(3 * 1024 * 1024 + 7);
    const std::string local = scratch / "app.bin";
    ASSERT_TRUE(testenv::WriteFile(local, data));

    server.ClearCommands();
    EXPECT_EQ(Finish(link.Put(local.c_str(), "app.bin")), 0);
    EXPECT_EQ(testenv::ReadFile(target), data);
    EXPECT_FALSE(std::filesystem::exists(root + "/app.$$$"));
    const auto wire = server.Commands();
    EXPECT_EQ(Has(wire, "STOR app.$$$") && Has(wire, "RNTO app.bin"), c.renamed);
    EXPECT_TRUE(Has(wire, "STOR app.bin") != c.renamed);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> app.bin put to the host ("));
    EXPECT_EQ(link.GetRenameAbility(), c.renamed ? CFtpConnection::kRenameYes : CFtpConnection::kRenameNo);

    // The bytes stop coming after 2 MiB (the archive member could not be read again): the transfer
    // breaks off mid-file.
    ASSERT_TRUE(testenv::WriteFile(target, old));
    CFtpUploadStream stream(data.size());
    std::thread producer([&] {
        stream.Write(data.data(), 2 * 1024 * 1024);
        stream.Finish(false);
    });
    link.SetUploadStream(&stream);
    EXPECT_EQ(Finish(link.Put(local.c_str(), "app.bin")), -1);
    producer.join();
    link.SetUploadStream(nullptr);
    EXPECT_TRUE(Has(log.Lines(), "FTP>> Put app.bin error: "));
    if (c.renamed) {
        EXPECT_EQ(testenv::ReadFile(target), old);
        EXPECT_FALSE(std::filesystem::exists(root + "/app.$$$"));
        EXPECT_TRUE(Has(log.Lines(), "FTP>> app.bin left as it was on the adapter; the broken put was removed"));
        EXPECT_FALSE(Has(log.Lines(), "may be left cut"));
    } else {
        EXPECT_NE(testenv::ReadFile(target), old);
        EXPECT_TRUE(Has(log.Lines(), "FTP>> app.bin may be left cut on the adapter: its put broke off (the server "
                                     "cannot rename)"));
    }
    // The connection is still good for the next put.
    EXPECT_EQ(Finish(link.Put(local.c_str(), "app.bin")), 0);
    EXPECT_EQ(testenv::ReadFile(target), data);
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpLinkRenameTest, ::testing::Values(
    RenameCase{"Renames", "full", true},
    RenameCase{"KnowsNoRenaming", "none", false},
    RenameCase{"RefusesRenaming", "refused", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
