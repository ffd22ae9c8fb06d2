/*
 * Checks how the link time-outs and retry counts travel between the configuration file and a
 * CConnTimeoutsStore object, plus a few CSettings values. Each store test makes a ConfigScope,
 * writes starting contents to its path if it needs them, and only then calls Load, because the
 * result depends on what the file holds at that moment. Results are read from the object's public
 * fields, from single keys through the ini functions, or from the raw text of the file.
 */
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/IniFile.h"
#include "links/ConnTimeoutsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testenv;

namespace {

const char* kSection = CSettings::kTimeoutsSection;

TEST(TimeoutsStore, FirstStartWritesTheSevenDefaults)
{
    ConfigScope cfg;
    CConnTimeoutsStore s;
    s.Load();
    const std::pair<const char*, int> expected[] = {{"TelnetTimeout", 6}, {"TelnetRetry", 1}, {"FtpTimeout", 3},
                                                    {"FtpRetry", 2}, {"FtpPassiveMode", 0}, {"UdpTimeout", 4},
                                                    {"UdpRetry", 1}};
    // HasKey comes first, so a key that was not written is reported as missing and not as a
    // differing value. Values are compared as text: 6 must be stored as "6".
    for (const auto& [name, value] : expected) {
        ASSERT_TRUE(ini::HasKey(cfg.Path(), kSection, name)) << name;
        EXPECT_EQ(ini::GetString(cfg.Path(), kSection, name), std::to_string(value)) << name;
    }
    EXPECT_EQ(s.m_nTelnetTimeout, 6);
    EXPECT_EQ(s.m_nFtpRetry, 2);
}

TEST(TimeoutsStore, ReadsValuesPassiveModeAsFlagAndKeepsMissingOnes)
{
    ConfigScope cfg;
    WriteFile(cfg.Path(), "[Software\\Varnok\\KX Varnok Control]\r\nFtpPassiveMode=5\r\nUdpTimeout=9\r\n"
                          "FtpTimeout=abc\r\n");
    CConnTimeoutsStore s;
    s.Load();
    EXPECT_EQ(s.m_nFtpPassiveMode, 1);
    EXPECT_EQ(s.m_nUdpTimeout, 9);
    EXPECT_EQ(s.m_nFtpTimeout, 3);      // unreadable value keeps its default
    EXPECT_EQ(s.m_nTelnetTimeout, 6);   // missing value keeps its default...
    EXPECT_FALSE(ini::HasKey(cfg.Path(), kSection, "TelnetTimeout"));  // ...and is not added
}

TEST(TimeoutsStore, SaveRoundTripKeepsOtherLines)
{
    ConfigScope cfg;
    WriteFile(cfg.Path(), "; mine\r\n[Dravist]\r\nFtpPort=2121\r\n");
    CConnTimeoutsStore s;
    s.Load();
    s.m_nUdpRetry = 3;
    s.m_nFtpPassiveMode = 1;
    s.Save();
    // A second object does the reading, so the values must come from the file and not from the
    // fields set above.
    CConnTimeoutsStore t;
    t.Load();
    EXPECT_EQ(t.m_nUdpRetry, 3);
    EXPECT_EQ(t.m_nFtpPassiveMode, 1);
    std::string text = ReadFile(cfg.Path());
    EXPECT_NE(text.find("; mine"), std::string::npos);
    EXPECT_EQ(CSettings::FtpPort(), 2121);
}

TEST(TimeoutsStore, BadFilesLeaveDefaultsAndAreNotRewrittenHalf)
{
    ConfigScope cfg;
    // Garbage: binary bytes, no sections.
    std::string garbage = std::string("\x00\x01\xff[[[==\n\x7f", 11) + std::string(5000, '\xfe');
    WriteFile(cfg.Path(), garbage);
    CConnTimeoutsStore s;
    s.Load();
    EXPECT_EQ(s.m_nTelnetTimeout, 6);
    // Only the first 11 + 5000 = 5011 bytes are compared, so text added after the garbage is
    // allowed.
    std::string after = ReadFile(cfg.Path());
    EXPECT_EQ(after.compare(0, garbage.size(), garbage), 0) << "the garbage is kept as it was";

    // Truncated in the middle of a line.
    WriteFile(cfg.Path(), "[Software\\Varnok\\KX Varnok Control]\nTelnetTimeout=1");
    s.Load();
    EXPECT_EQ(s.m_nTelnetTimeout, 1);
    EXPECT_EQ(s.m_nUdpTimeout, 4);

    // Unreadable: never overwritten, defaults in force.
    if (geteuid() != 0) {
        // Mode 0 does not stop root from opening a file, hence the user check around this part.
        WriteFile(cfg.Path(), "[Software\\Varnok\\KX Varnok Control]\nTelnetTimeout=9\n");
        chmod(cfg.Path().c_str(), 0);
        s.Load();
        EXPECT_EQ(s.m_nTelnetTimeout, 6);
        s.Save();
        // The rights must come back before ReadFile can show that Save left the contents alone.
        chmod(cfg.Path().c_str(), 0600);
        EXPECT_EQ(ReadFile(cfg.Path()), "[Software\\Varnok\\KX Varnok Control]\nTelnetTimeout=9\n");
    }
}

TEST(Settings, DefaultsAndOverrides)
{
    ConfigScope cfg;
    EXPECT_EQ(CSettings::DefaultLogin(), "qxj");
    EXPECT_EQ(CSettings::FtpUser(), "ftp");
    EXPECT_EQ(CSettings::TelnetPort(), 23);
    EXPECT_EQ(CSettings::SearchBroadcast(), "255.255.255.255");
    ASSERT_TRUE(CSettings::Set("SearchBroadcast", "127.255.255.255"));
    EXPECT_EQ(CSettings::SearchBroadcast(), "127.255.255.255");
}

} // namespace
