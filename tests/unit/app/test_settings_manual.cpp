// The settings page (dravist.ini(5)) and the program agree: every key of the link section that a
// first start writes is described with its default, and every [Dravist] key the page names is one
// the program knows.
#include "TestEnv.h"

#include "app/Settings.h"
#include "base/IniFile.h"
#include "links/ConnTimeoutsStore.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string Page()
{
    return testenv::ReadFile(std::string(DRAVIST_SOURCE_DIR) + "/res/man/dravist.ini.5");
}

TEST(SettingsManual, LinkKeysWithTheirDefaults)
{
    testenv::ConfigScope cfg;
    CConnTimeoutsStore store;
    store.Save();
    const std::string page = Page();
    const auto entries = ini::GetSection(cfg.Path(), CSettings::kTimeoutsSection);
    ASSERT_EQ(entries.size(), 7u);
    for (const auto& e : entries)
        EXPECT_NE(page.find(".BR " + e.key + " \" (default " + e.value + ")\""), std::string::npos) << e.key;
    EXPECT_NE(page.find("[Software\\eVarnok\\eKX Varnok Control]"), std::string::npos);
}

TEST(SettingsManual, DravistKeysAreTheProgramsOwn)
{
    const std::string page = Page();
    const size_t from = page.find(".SH \"[Dravist]"), to = page.find(".SH \"[SerialPorts]");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string section = page.substr(from, to - from);
    const std::regex entry("\\n\\.BR ([A-Za-z]+)(?: \", \" ([A-Za-z]+))? \" \\(defaults? ([^)]*)\\)\"");
    int keys = 0;
    for (auto it = std::sregex_iterator(section.begin(), section.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::string defaultText = (*it)[3];
        for (int g : {1, 2}) {
            const std::string key = (*it)[g];
            if (key.empty()) continue;
            ++keys;
            SCOPED_TRACE(key);
            EXPECT_STRNE(CSettings::Default(key.c_str()), "") << "the program has no key " << key;
            // A default the page gives as a value is the program's.
            if (defaultText != "built in") { EXPECT_EQ(defaultText, CSettings::Default(key.c_str())); }
        }
    }
    EXPECT_EQ(keys, 10);
}

} // namespace
