// The upgrade parameter text: every combination of the settings survives its own text, the
// edge cases of its reading, and words of an older text that the settings do not know are kept.
#include "frontend/UpgradeParamSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Fields
{
    bool bios, useConfig;
    std::string path;
    int disc;
};

Fields Of(const CUpgradeParamSettings& s)
{
    return {s.GetUpgradeBios(), s.m_useConfig, s.m_configPath, s.m_disc};
}

TEST(UpgradeParams, EveryCombinationRoundTrips)
{
    const char* const paths[] = {"", "C:\\cfg\\adapter.cfg", "/home/u/my cfg/a.cfg", "x:CONFIG:y"};
    for (int kind : {1, 2, 3, 4, 5})
        for (bool bios : {false, true})
            for (bool useConfig : {false, true})
                for (const char* path : paths)
                    for (int disc : {0, 1}) {
                        SCOPED_TRACE(testing::Message() << kind << " " << bios << useConfig << " '" << path << "' "
                                                        << disc);
                        CUpgradeParamSettings s;
                        s.SetAdapterKind(kind);
                        s.SetBiosOptions(bios, true);
                        s.m_useConfig = useConfig;
                        s.m_configPath = useConfig ? path : "";
                        s.m_disc = disc;
                        const std::string text = s.BuildParameters();

                        CUpgradeParamSettings back;
                        back.SetAdapterKind(kind);
                        back.ParseParameters(text);
                        EXPECT_EQ(back.BuildParameters(), text);
                        const Fields a = Of(s), b = Of(back);
                        if (kind == 2 || kind == 5) {
                            EXPECT_EQ(b.bios, a.bios);
                            EXPECT_EQ(b.useConfig, a.useConfig);
                            EXPECT_EQ(b.path, a.path);
                        } else if (kind == 1) {
                            EXPECT_EQ(b.disc, a.disc);
                        } else {
                            EXPECT_EQ(text, "");
                        }
                    }
}

TEST(UpgradeParams, ReadingAndUnknownWords)
{
    struct Case
    {
        int kind;
        const char* text;
        bool bios, useConfig;
        const char* path;
        int disc;
        const char* rebuilt;
    };
    const Case cases[] = {
        {2, "", true, false, "", 0, "BIOS"},
        {2, "NOBIOS", false, false, "", 0, "NOBIOS"},
        {5, "NOBIOS:CONFIG:C:\\a.cfg", false, true, "C:\\a.cfg", 0, "NOBIOS:CONFIG:C:\\a.cfg"},
        // "NOBIOS" anywhere, also inside the path, turns the BIOS off.
        {2, "BIOS:CONFIG:C:\\NOBIOS\\a.cfg", false, true, "C:\\NOBIOS\\a.cfg", 0, "NOBIOS:CONFIG:C:\\NOBIOS\\a.cfg"},
        // "CONFIG" at the very end: used, with an empty path.
        {2, "BIOS:CONFIG", true, true, "", 0, "BIOS:CONFIG:"},
        // An older program's words are kept in their place.
        {2, "BIOS:KEEPIP:CONFIG:a.cfg", true, true, "a.cfg", 0, "BIOS:KEEPIP:CONFIG:a.cfg"},
        {5, "NOBIOS:RETRY3", false, false, "", 0, "NOBIOS:RETRY3"},
        {1, "DISC:A", true, false, "", 1, "DISC:A"},
        {1, "", true, false, "", 0, "DISC:C"},
        {1, "DISC:A:FAST", true, false, "", 1, "DISC:A:FAST"},
        {1, "DISC", true, false, "", 0, "DISC:C"},
        {3, "BIOS:CONFIG:x", true, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CUpgradeParamSettings s;
        s.SetAdapterKind(c.kind);
        s.ParseParameters(c.text);
        EXPECT_EQ(s.GetUpgradeBios(), c.bios);
        EXPECT_EQ(s.m_useConfig, c.useConfig);
        EXPECT_EQ(s.m_configPath, c.path);
        EXPECT_EQ(s.m_disc, c.disc);
        EXPECT_EQ(s.BuildParameters(), c.rebuilt);
    }
    // A text too long for the record is cut to 255 characters.
    CUpgradeParamSettings s;
    s.SetAdapterKind(2);
    s.m_useConfig = true;
    s.m_configPath = std::string(300, 'p');
    EXPECT_EQ(s.BuildParameters().size(), CUpgradeParamSettings::kMaxText);
}

}  // namespace
