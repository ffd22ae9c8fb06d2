// The telnet link against a TCP shell of the test's own on 127.0.0.1: the test plays the adapter
// on the accepted socket, answering in pieces, slowly, too much, or not at all.
#include "LinkSteps.h"
#include "LogWaiter.h"
#include "LoopbackListener.h"
#include "TestEnv.h"
#include "links/TelConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;
using testenv::LoopbackListener;

class TelLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        link.SetHost("127.0.0.1");
        link.SetPort(peer.Port());
        link.SetCharDelay(0);
        link.SetTimeout(10);
        ASSERT_EQ(link.Open(), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(link.WaitDone(20000));
        ASSERT_EQ(link.GetResult(), 0);
    }
    void TearDown() override { testenv::BreakAndClose(link); }
    int Finish(int queued) { return testenv::FinishQueued(link, queued); }

    testenv::ConfigScope config;
    testenv::LogWaiter log;
    LoopbackListener peer;
    CTelConnection link;
};

TEST_F(TelLinkTest, AnswerSplitAcrossReadsIsCollectedAndLogged)
{
    ASSERT_EQ(link.SendCommandExpect("ver\\n", "Bootstrap|Build"), 0);
    EXPECT_EQ(peer.Read(5), "ver\r\n");
    peer.Write("ver\r\n\r\nSC12 @CHIP-RTOS V1.10\r\nBoot");
    // The first piece has been read and its lines logged; the expected text is not complete yet.
    ASSERT_TRUE(log.WaitFor("SC12 @CHIP-RTOS V1.10"));
    EXPECT_TRUE(link.IsBusy());
    peer.Write("strap serial=00A1\r\n");
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 1);

    EXPECT_EQ(log.ColourOf("TEL>> Command: ver\\r\\n "), CCtrlInfoLog::KindColour(kLogSent));
    EXPECT_EQ(log.ColourOf("SC12 @CHIP-RTOS V1.10"), CCtrlInfoLog::KindColour(kLogReceived));
    EXPECT_EQ(log.ColourOf("ver"), CCtrlInfoLog::KindColour(kLogReceived));
    EXPECT_TRUE(log.WaitFor("Bootstrap serial=00A1"));
    // The received text: lower case, line ends and other white space as spaces.
    const std::string got = link.GetReceived();
    EXPECT_NE(got.find("sc12 @chip-rtos v1.10  boot"), std::string::npos) << got;
    EXPECT_NE(got.find("bootstrap serial=00a1"), std::string::npos);
    EXPECT_EQ(link.GetReceivedLength(), static_cast<int>(got.size()));
}

TEST_F(TelLinkTest, ExpectedAnswerIsMatchedWithoutRegardToCase)
{
    ASSERT_EQ(link.SendCommandExpect("x\\n", "OK"), 0);
    peer.Write("Ok\r\n");
    EXPECT_EQ(Finish(0), 1);
}

TEST_F(TelLinkTest, TimeOutAnswersZeroWithItsMessage)
{
    struct Case { int timeout; const char* expected; const char* reply; };
    // Nothing comes; a line break inside the expected text never matches; time-out 0 ends at once.
    for (const Case& c : {Case{1, "never", ""}, Case{1, "one\r\ntwo", "one\r\ntwo\r\n"}, Case{0, "x", ""}}) {
        link.SetTimeout(c.timeout);
        const int before = log.Count("TEL>> Incorrect response or timeout");
        ASSERT_EQ(link.SendCommandExpect("null", c.expected), 0);
        if (*c.reply) peer.Write(c.reply);
        EXPECT_EQ(Finish(0), 0) << c.expected;
        EXPECT_EQ(log.Count("TEL>> Incorrect response or timeout"), before + 1);
    }
    // Not followed by a socket error text, and shown as an error.
    EXPECT_EQ(log.ColourOf("TEL>> Incorrect response or timeout"), CCtrlInfoLog::KindColour(kLogError));
}

TEST_F(TelLinkTest, UserBreakEndsTheWaitWithStateMinusOne)
{
    link.SetTimeout(60);
    ASSERT_EQ(link.SendCommandExpect("null", "never"), 0);
    peer.Write("Prompt>\r\n");
    // The line is logged by the running receive, so the break below cannot be cleared by its start.
    ASSERT_TRUE(log.WaitFor("Prompt>"));
    link.SetBreak();
    ASSERT_TRUE(link.WaitDone(20000));
    tagCONNREQ req{};
    link.IsBusy(&req);
    EXPECT_EQ(req.state, -1);
    EXPECT_EQ(req.result, 0);
    EXPECT_EQ(log.Count("TEL>> User break"), 1);
    EXPECT_FALSE(log.Contains("Incorrect response"));
    // The next receive clears the flag again.
    ASSERT_EQ(link.SendCommandExpect("null", "ready"), 0);
    peer.Write("ready\r\n");
    EXPECT_EQ(Finish(0), 1);
    link.IsBusy(&req);
    EXPECT_EQ(req.state, 0);
}

TEST_F(TelLinkTest, TooMuchOutputIsAnInputBufferOverflow)
{
    ASSERT_EQ(link.SendCommandExpect("dir\\n", "never"), 0);
    peer.Read(5);
    std::string flood;
    while (flood.size() < 3000) flood += "file.bin  1234\r\n";
    peer.Write(flood);
    EXPECT_EQ(Finish(0), -1);
    EXPECT_EQ(log.ColourOf("TEL>> Input buffer overflow"), CCtrlInfoLog::KindColour(kLogError));
    EXPECT_EQ(std::string(link.GetReceived()).size(), 2047u);
}

TEST_F(TelLinkTest, NullCommandsAndNullAnswers)
{
    // A "null" command sends nothing and only waits.
    ASSERT_EQ(link.SendCommandExpect("null", "username"), 0);
    peer.Write("\r\nUsername: ");
    EXPECT_EQ(Finish(0), 1);
    EXPECT_EQ(peer.Pending(), "");
    // SendCommand with "null" queues nothing at all.
    EXPECT_EQ(link.SendCommand("null"), 0);
    EXPECT_FALSE(link.IsBusy());
    // A "null" answer accepts whatever arrives, after one read at most.
    ASSERT_EQ(link.SendCommandExpect("reset\\n", "null"), 0);
    EXPECT_EQ(Finish(0), 1);
    EXPECT_EQ(peer.Read(7), "reset\r\n");
}

TEST_F(TelLinkTest, EscapeIsTheSingleByte27)
{
    ASSERT_EQ(link.SendCommandExpect("esc", "null"), 0);
    EXPECT_EQ(Finish(0), 1);
    EXPECT_EQ(peer.Read(1), "\x1b");
    EXPECT_TRUE(log.Contains("TEL>> Command: ESC "));
    ASSERT_EQ(link.SendCommand("esc"), 0);
    EXPECT_EQ(Finish(0), 0);
    EXPECT_EQ(peer.Read(1), "\x1b");
}

TEST_F(TelLinkTest, LoginIsTypedOneByteAtATimeWithCrLfTogether)
{
    link.SetCharDelay(250);
    link.SetLogin("tech", "pw");
    const auto start = clock_type::now();
    ASSERT_EQ(link.SendCommand("$login\\n"), 0);
    LoopbackListener::Pieces pieces;
    EXPECT_EQ(peer.Read(6, &pieces), "tech\r\n");
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), 0);
    // Five sends with a pause after each: the last (CR LF) leaves after four pauses at the earliest.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(pieces.back().second - start);
    EXPECT_GE(span.count(), 4 * 250);
    EXPECT_GE(pieces.size(), 2u);
    // CR and LF go in one call, so a read never ends between them.
    for (const auto& p : pieces) EXPECT_NE(p.first.back(), '\r');
    EXPECT_TRUE(log.Contains("TEL>> Command: tech\\r\\n "));
}

TEST_F(TelLinkTest, SecretsNeverReachTheLog)
{
    link.SetLogin("admin", "hunter2");
    ASSERT_EQ(link.SendCommandExpect("$passwd\\n", "welcome"), 0);
    EXPECT_EQ(peer.Read(9), "hunter2\r\n");
    // A shell that echoes what was typed.
    peer.Write("hunter2\r\nwelcome admin\r\n");
    EXPECT_EQ(Finish(0), 1);
    EXPECT_TRUE(log.Contains("TEL>> Command: *******\\r\\n "));

    ASSERT_EQ(link.SendCommandExpect("{setkey 9F3A}\\n", "done"), 0);
    EXPECT_EQ(peer.Read(13), "setkey 9F3A\r\n");
    peer.Write("setkey 9F3A\r\ndone\r\n");
    EXPECT_EQ(Finish(0), 1);
    EXPECT_TRUE(log.Contains("TEL>> Command: -> " + std::string(15, '*') + " "));

    const std::string all = log.Joined();
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    EXPECT_EQ(all.find("9F3A"), std::string::npos) << all;
    EXPECT_NE(all.find("welcome admin"), std::string::npos);
}

// Only the echo of the secret just sent is masked, on the line that echoes it: the adapter's other
// output stays as it came, even where it happens to hold the password's characters.
TEST_F(TelLinkTest, OnlyTheEchoOfTheSecretJustSentIsMasked)
{
    struct Case
    {
        const char* name;
        const char* user;
        const char* password;
        const char* command;
        std::string sent;
        std::string output;               // what the adapter answers (echo first)
        std::vector<std::string> logged;  // its lines as the log must show them
    };
    const std::vector<Case> cases = {
        {"short password", "tech", "1", "$passwd\\n", "1\r\n", "1\r\nserial = 0012A41F\r\nready\r\n",
         // a line of fewer than 3 characters runs on into the next
         {"*serial = 0012A41F", "ready"}},
        {"user name equal to the password, login", "svc", "svc", "$login\\n", "svc\r\n",
         "svc\r\nPassword: svc or other\r\nready\r\n", {"svc", "Password: svc or other", "ready"}},
        {"user name equal to the password, password", "svc", "svc", "$passwd\\n", "svc\r\n",
         "svc\r\nwelcome svc\r\nready\r\n", {"***", "welcome svc", "ready"}},
        {"secret command", "tech", "x", "{key 11}\\n", "key 11\r\n", "key 11\r\nkey 11 stored\r\nready\r\n",
         {"******", "key 11 stored", "ready"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.SetLogin(c.user, c.password);
        const size_t before = log.Lines().size();
        ASSERT_EQ(link.SendCommandExpect(c.command, "ready"), 0);
        EXPECT_EQ(peer.Read(c.sent.size()), c.sent);
        peer.Write(c.output);
        EXPECT_EQ(Finish(0), 1);
        // After the command's own line: the adapter's lines.
        const auto lines = log.Lines();
        std::vector<std::string> shown(lines.begin() + static_cast<long>(before) + 1, lines.end());
        EXPECT_EQ(shown, c.logged);
    }
}

TEST_F(TelLinkTest, OversizedCommandIsRefusedWithALogLine)
{
    const std::string longCommand(60, 'a');
    EXPECT_EQ(link.SendCommand(longCommand.c_str()), -1);
    EXPECT_EQ(link.SendCommandExpect(longCommand.c_str(), "x"), -1);
    EXPECT_FALSE(link.IsBusy());
    EXPECT_EQ(log.Count("TEL>> Command not sent: "), 2);
    // A secret command shows only "-> " and stars; its prepared bytes (the password) do not fit.
    const std::string password(60, 'p');
    link.SetLogin("tech", password.c_str());
    EXPECT_EQ(link.SendCommandExpect("{$passwd}\\n", "ok"), -1);
    EXPECT_FALSE(link.IsBusy());
    EXPECT_EQ(log.Count("TEL>> Command not sent: "), 3);
    EXPECT_EQ(log.Joined().find(password), std::string::npos);
    EXPECT_EQ(peer.Pending(), "");
}

TEST_F(TelLinkTest, PendingRequestRefusesCommandsAndClose)
{
    link.SetTimeout(60);
    ASSERT_EQ(link.SendCommandExpect("null", "never"), 0);
    EXPECT_EQ(link.SendCommand("ver\\n"), -1);
    EXPECT_EQ(link.SendCommandExpect("ver\\n", "x"), -1);
    EXPECT_EQ(link.Close(), CGenConnection::kClosePending);
    EXPECT_EQ(link.Receive(nullptr, 0), -1);
    EXPECT_EQ(link.SendReceive("a", 1, nullptr, 0), -1);
    peer.Write("busy\r\n");
    ASSERT_TRUE(log.WaitFor("busy"));
    link.SetBreak();
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(peer.Pending(), "");
}

TEST_F(TelLinkTest, PeerThatHangsUpEndsAtTheTimeOut)
{
    link.SetTimeout(1);
    ASSERT_EQ(link.SendCommandExpect("null", "never"), 0);
    peer.Hangup();
    EXPECT_EQ(Finish(0), 0);
    EXPECT_TRUE(log.Contains("TEL>> Incorrect response or timeout"));
}

TEST(TelLink, OpenCloseReopenAndRefusedConnect)
{
    testenv::ConfigScope config;
    testenv::LogWaiter log;
    CTelConnection link;
    EXPECT_EQ(link.GetPort(), 23);
    EXPECT_EQ(link.GetTimeout(), 10);
    EXPECT_EQ(link.m_nCharDelay, 250);
    LoopbackListener peer;
    link.SetHost("127.0.0.1");
    link.SetPort(peer.Port());
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(link.Open(), 0);
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(link.WaitDone(20000));
        EXPECT_EQ(link.GetResult(), 0);
        EXPECT_TRUE(link.IsConnected());
        EXPECT_EQ(link.Close(), 0);
        EXPECT_FALSE(link.IsConnected());
        peer.Hangup();
    }
    EXPECT_EQ(log.Count("TEL>> Connected to 127.0.0.1"), 2);
    EXPECT_EQ(log.Count("TEL>> Channel closed"), 2);
    EXPECT_EQ(log.Count("TEL>> Channel opened (Socket="), 2);

    // Nobody listens: -1 with the system's text; the socket stays for Close to release.
    { LoopbackListener gone; link.SetPort(gone.Port()); }
    ASSERT_EQ(link.Open(), 0);
    ASSERT_TRUE(link.WaitDone(20000));
    EXPECT_EQ(link.GetResult(), -1);
    EXPECT_TRUE(log.Contains("TEL>> Not connected: Connection refused (E111)"));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Close(), 0);
    EXPECT_FALSE(link.IsConnected());
}

TEST(TelLink, PortComesFromTheSettings)
{
    testenv::ConfigScope config;
    ASSERT_TRUE(testenv::WriteFile(config.Path(), "[Dravist]\nTelnetPort=2323\n"));
    CTelConnection link;
    EXPECT_EQ(link.GetPort(), 2323);
}

} // namespace
