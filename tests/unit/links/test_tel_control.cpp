// Command preparation and expected answers of the telnet link.
#include "links/TelControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PrepareCase
{
    const char* name;
    const char* command;  // as the upgrade script writes it ("\\n" is a backslash and an n)
    const char* user;
    const char* password;
    std::string bytes;
    const char* display;
};

class PrepareCommandTest : public ::testing::TestWithParam<PrepareCase>
{
};

TEST_P(PrepareCommandTest, BytesAndDisplay)
{
    const auto& c = GetParam();
    CTelControl control;
    ASSERT_EQ(control.PrepareCommand(c.command, c.user, c.password), 0);
    EXPECT_EQ(std::string(control.GetCommandBytes(), control.GetCommandLength()), c.bytes);
    EXPECT_STREQ(control.GetDisplayText(), c.display);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareCommandTest,
    ::testing::Values(
        PrepareCase{"Plain", "ver\\n", "", "", "ver\r\n", "ver\\r\\n"},
        PrepareCase{"EscAlone", "esc", "", "", "\x1b", "ESC"},
        PrepareCase{"EscShort", "esc ", "", "", "\x1b", "ESC"},
        PrepareCase{"EscLongerIsText", "esc\\n", "", "", "esc\r\n", "esc\\r\\n"},
        PrepareCase{"Login", "$login\\n", "tech", "pw", "tech\r\n", "tech\\r\\n"},
        PrepareCase{"PasswordMasked", "$passwd\\n", "tech", "s3cret", "s3cret\r\n", "******\\r\\n"},
        PrepareCase{"LoginAndPassword", "login $login $passwd", "u", "ab", "login u ab", "login u **"},
        PrepareCase{"SecretBraces", "{key 42}\\n", "", "", "key 42\r\n", "-> **********"},
        PrepareCase{"LoneBackslash", "a\\b", "", "", "a\\b", "a\\b"},
        PrepareCase{"NullKeepsItsText", "null", "", "", "null", "null"}),
    [](const auto& info) { return info.param.name; });

TEST(TelControl, CommandsThatDoNotFitAreRefusedNotCut)
{
    CTelControl control;
    // 49 bytes fit; the display text (47 characters) is the tighter limit for plain text.
    EXPECT_EQ(control.PrepareCommand(std::string(47, 'a').c_str(), "", ""), 0);
    EXPECT_EQ(control.GetCommandLength(), 47);
    EXPECT_EQ(control.PrepareCommand(std::string(48, 'a').c_str(), "", ""), -1);
    EXPECT_EQ(control.GetCommandLength(), 0);
    EXPECT_STREQ(control.GetDisplayText(), "");
    // A long user name blows up the prepared bytes.
    EXPECT_EQ(control.PrepareCommand("$login$login", std::string(30, 'u').c_str(), ""), -1);
    // A secret command's display is "-> " and one star per character: 44 characters at most.
    EXPECT_EQ(control.PrepareCommand(("{" + std::string(42, 'k') + "}").c_str(), "", ""), 0);
    EXPECT_EQ(control.PrepareCommand(("{" + std::string(43, 'k') + "}").c_str(), "", ""), -1);
    EXPECT_FALSE(control.IsSecret());
    // A secret command is shown only as "-> " and its stars: line ends, which would widen a plain
    // display, do not count against it; its bytes still must fit.
    std::string lineEnds = "{reset}";
    for (int i = 0; i < 12; ++i) lineEnds += "\\n";  // 31 characters, 29 bytes; shown plain: 53
    ASSERT_EQ(control.PrepareCommand(lineEnds.c_str(), "", ""), 0);
    EXPECT_EQ(control.GetCommandLength(), 5 + 24);
    EXPECT_EQ(std::string(control.GetDisplayText()), "-> " + std::string(31, '*'));
    EXPECT_TRUE(control.IsSecret());
    // 24 password characters: 24 bytes but also 24 stars.
    EXPECT_EQ(control.PrepareCommand("$passwd$passwd", std::string(24, 'p').c_str(), std::string(24, 'p').c_str()), -1);
}

TEST(TelControl, NullCommandAndSecretFlags)
{
    CTelControl control;
    ASSERT_EQ(control.PrepareCommand("null", "", ""), 0);
    EXPECT_TRUE(control.IsNullCommand());
    ASSERT_EQ(control.PrepareCommand("{x}", "", ""), 0);
    EXPECT_TRUE(control.IsSecret());
    EXPECT_FALSE(control.IsNullCommand());
    ASSERT_EQ(control.PrepareCommand("$passwd", "", "null"), 0);
    EXPECT_TRUE(control.IsNullCommand());
}

TEST(TelControl, ExpectedAnswersAreSplitCutAndLowerCase)
{
    CTelControl control;
    EXPECT_EQ(control.GetAllocResult(), 0);
    EXPECT_EQ(control.MatchResponse("anything"), 0);  // no entries
    const std::string list = "OK|Error|" + std::string(40, 'X') + "|d|e|f";
    control.SetExpected(list.c_str());
    ASSERT_EQ(control.GetExpectedCount(), 5);
    EXPECT_STREQ(control.GetExpected(0), "ok");
    EXPECT_STREQ(control.GetExpected(1), "error");
    EXPECT_EQ(std::string(control.GetExpected(2)), std::string(29, 'x'));
    EXPECT_STREQ(control.GetExpected(4), "e");

    EXPECT_EQ(control.MatchResponse("all ok here"), 1);
    EXPECT_EQ(control.MatchResponse("fatal error"), 1);
    EXPECT_EQ(control.MatchResponse("OK"), 0);  // the link turns what it received to lower case
    EXPECT_EQ(control.MatchResponse("f"), 0);   // the sixth entry was dropped
    EXPECT_EQ(control.MatchResponse(""), 0);

    control.SetExpected("prompt|NULL");
    EXPECT_EQ(control.MatchResponse(""), 1);  // "null" accepts anything, even nothing yet
    control.SetExpected(nullptr);
    EXPECT_EQ(control.GetExpectedCount(), 0);
    EXPECT_EQ(control.MatchResponse("ok"), 0);
}

} // namespace
