// The settings file's line ends: a new file gets this system's (LF); an existing file keeps its own.
#include "TestEnv.h"

#include "app/Settings.h"
#include "links/ConnTimeoutsStore.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsFile, NewFileGetsLfAndAnExistingOneKeepsItsStyle)
{
    struct Case
    {
        const char* name;
        const char* before;  // nullptr: no file yet
        bool crlf;
    };
    const Case cases[] = {
        {"new file", nullptr, false},
        {"existing CRLF file", "[Dravist]\r\nFtpUser=tech\r\n", true},
        {"existing LF file", "[Dravist]\nFtpUser=tech\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ConfigScope cfg;
        if (c.before) { ASSERT_TRUE(testenv::WriteFile(cfg.Path(), c.before)); }
        // What the first start writes, then one value of the program's own.
        CConnTimeoutsStore store;
        store.SetDefaults();
        store.Save();
        ASSERT_TRUE(CSettings::Set("FtpPort", "2121"));
        const std::string text = testenv::ReadFile(cfg.Path());
        EXPECT_EQ(text.find('\r') != std::string::npos, c.crlf) << text;
        // One style throughout: every line end is CR LF, or none is.
        for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', nl + 1))
            EXPECT_EQ(nl > 0 && text[nl - 1] == '\r', c.crlf) << nl;
        EXPECT_EQ(CSettings::FtpPort(), 2121);
        if (c.before) { EXPECT_EQ(CSettings::FtpUser(), "tech"); }
    }
}

} // namespace
