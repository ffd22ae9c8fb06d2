// The actions list's records and rows without a window: texts cut to their fields, removal of
// several rows at once, results per row; and the upgrade parameter text the settings give.
#include "frontend/ActionList.h"
#include "frontend/UpgradeParamSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The address goes into both the fixed-size parameter field and the row's own text, so tests can
// look a row up through either.
CActionList::Row RowFor(const std::string& address)
{
    CActionList::Row row;
    row.par = CActionList::Blank();
    CActionList::Put(row.par.szAddress, sizeof row.par.szAddress, address);
    row.ip = address;
    return row;
}

TEST(ActionList, PutCutsToTheFieldAndEndsWithZero)
{
    tagUPGPAR p = CActionList::Blank();
    CActionList::Put(p.szAddress, sizeof p.szAddress, std::string(40, '9'));
    EXPECT_EQ(std::strlen(p.szAddress), sizeof p.szAddress - 1);
    CActionList::Put(p.szModel, sizeof p.szModel, "S");
    // Comparing five bytes shows that the ones after the S are zero as well, not just the first.
    EXPECT_EQ(std::memcmp(p.szModel, "S\0\0\0\0", 5), 0);
    EXPECT_EQ(p.szDevice[0], '\0');  // the next field untouched
}

TEST(ActionList, RemovingSeveralRowsKeepsTheRestInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<int> remove;
        std::vector<std::string> left;
    };
    // Indices mean positions before anything is removed. Taking {1, 3} one after the other from
    // the front would remove a1 and then a4, as the rows have moved up by then, and leave a3 where
    // a4 should be.
    const Case cases[] = {
        {"rows 1 and 3 of five", {1, 3}, {"a0", "a2", "a4"}},
        {"first and last", {0, 4}, {"a1", "a2", "a3"}},
        {"all", {0, 1, 2, 3, 4}, {}},
        {"none", {}, {"a0", "a1", "a2", "a3", "a4"}},
        {"out of range ignored", {2, 9}, {"a0", "a1", "a3", "a4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CActionList list;
        for (int i = 0; i < 5; ++i) list.Append(RowFor("a" + std::to_string(i)));
        list.Remove(c.remove);
        // Has to stop the test on a mismatch, because the loop below uses the list's count to
        // index c.left.
        ASSERT_EQ(list.Count(), int(c.left.size()));
        for (int i = 0; i < list.Count(); ++i) {
            EXPECT_STREQ(list.At(i).par.szAddress, c.left[size_t(i)].c_str());
            EXPECT_EQ(list.ColumnText(i, CActionList::ColIp), c.left[size_t(i)]);
        }
    }
}

TEST(ActionList, ResultsAndDuplicates)
{
    CActionList list;
    list.Append(RowFor("127.0.0.1"));
    list.Append(RowFor("127.0.0.2"));
    EXPECT_TRUE(list.HasAddress("127.0.0.2"));
    EXPECT_FALSE(list.HasAddress("127.0.0.20"));
    list.SetResult(0, 0);
    // Zero is success; any other value tried here, negative or positive, shows as ER.
    list.SetResult(1, -7);
    EXPECT_EQ(list.ColumnText(0, CActionList::ColRes), "OK");
    EXPECT_EQ(list.ColumnText(1, CActionList::ColRes), "ER");
    list.SetResult(0, 1);  // a second run writes over the first
    EXPECT_EQ(list.ColumnText(0, CActionList::ColRes), "ER");
    list.SetParams(1, std::string(300, 'x'));
    // The parameter text is cut like the address: 255 of the 300 characters remain.
    EXPECT_EQ(list.ColumnText(1, CActionList::ColExtra).size(), 255u);
}

TEST(UpgradeParamSettings, TextByKindAndBack)
{
    struct Case
    {
        int kind;
        bool bios, useConfig;
        const char* path;
        int disc;
        const char* text;
    };
    // The kind decides which settings count. Kinds 2 and 5 write the BIOS choice, kind 5 here adds
    // the configuration path, kind 1 writes the disc letter (1 gives A, 0 gives C), and kinds 3
    // and 4 give no text even with the BIOS switched on.
    const Case cases[] = {
        {2, true, false, "", 0, "BIOS"},
        {2, false, false, "", 0, "NOBIOS"},
        {5, false, true, "C:\\a.cfg", 0, "NOBIOS:CONFIG:C:\\a.cfg"},
        {5, true, true, "C:\\a.cfg", 0, "BIOS:CONFIG:C:\\a.cfg"},
        {1, true, false, "", 1, "DISC:A"},
        {1, true, false, "", 0, "DISC:C"},
        {3, true, false, "", 0, ""},
        {4, true, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CUpgradeParamSettings s;
        s.SetAdapterKind(c.kind);
        s.SetBiosOptions(c.bios, true);
        s.m_useConfig = c.useConfig;
        s.m_configPath = c.path;
        s.m_disc = c.disc;
        EXPECT_EQ(s.BuildParameters(), c.text);
        // A fresh object, so whatever the second text contains must have come through
        // ParseParameters. The kind isn't part of the text and has to be set first.
        CUpgradeParamSettings back;
        back.SetAdapterKind(c.kind);
        back.ParseParameters(c.text);
        EXPECT_EQ(back.BuildParameters(), c.text);
    }
    // "NOBIOS" anywhere turns the BIOS off, even inside a path.
    CUpgradeParamSettings s;
    s.SetAdapterKind(2);
    // The text begins with BIOS, but the folder name contains NOBIOS, and that is enough to switch
    // it off. The path itself is still taken whole, including its own colon.
    s.ParseParameters("BIOS:CONFIG:C:\\NOBIOS\\a.cfg");
    EXPECT_FALSE(s.GetUpgradeBios());
    EXPECT_EQ(s.m_configPath, "C:\\NOBIOS\\a.cfg");
    // Parsing replaces the earlier state: without a CONFIG part, the path left from the previous
    // text must go.
    s.ParseParameters("BIOS");
    EXPECT_FALSE(s.m_useConfig);
    EXPECT_EQ(s.m_configPath, "");
}

}  // namespace
