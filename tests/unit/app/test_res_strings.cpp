// The numbered strings compiled in from res/strings.tsv, and the two ways of loading them.
#include "app/ResStrings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Known { int id; const char* text; };

// Texts chosen for what can go wrong between the table file and the program: an embedded double
// quote, escaped line breaks, printf formats including %%, leading and trailing blanks, typos.
const Known kKnown[] = {
    {101, "&About Dravist..."},
    {108, "Channel opened "},
    {146, "     New filename:      %s"},
    {161, "ERROR: Unknow error"},
    {186, "An instance of application 'Dravist\" is already running."},
    {201, "Searchig  ..."},
    {205, "PING>> Reply from %s: state=%d, time=%dms, bytes=%d, TTL=%d"},
    {222, " Not all configuration parameters will display correctly!"},
    {236, "Programming %d %% ..."},
    {245, "Correct settings according to best outgoing\ninterface %s is:\nIP: from %s to %s\nMask: %s"},
    {279, "  - Working mode\n\nYOU MUST UPGRADE FIRMWARE AFTER SUCCESSFULL OPERATION !"},
};

// Ids around and between the used ones: 102 lies between 101 and 103, and 187 directly follows
// 186. A search that settled for the nearest entry would give a text here instead of nothing.
const int kUnknown[] = {-1, 0, 102, 187, 284, 99999};

TEST(ResStrings, KnownIdsGiveTheirExactText)
{
    for (const Known& k : kKnown) {
        SCOPED_TRACE(k.id);
        const char* found = FindResString(k.id);
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, k.text);
        EXPECT_EQ(LoadResString(k.id), std::string(k.text));
    }
}

TEST(ResStrings, EscapesBecomeRealCharacters)
{
    const std::string quoted = LoadResString(186);
    EXPECT_NE(quoted.find('"'), std::string::npos);
    EXPECT_EQ(quoted.find('\\'), std::string::npos);

    const std::string lines = LoadResString(279);
    EXPECT_NE(lines.find("mode\n\nYOU"), std::string::npos);
    EXPECT_EQ(lines.find('\\'), std::string::npos);

    // The loaded text goes to printf unchanged as its format: %d takes the 42 and %% prints one
    // percent sign.
    char out[64];
    std::snprintf(out, sizeof out, FindResString(236), 42);
    EXPECT_STREQ(out, "Programming 42 % ...");
}

TEST(ResStrings, UnknownIdsGiveNothing)
{
    for (int id : kUnknown) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FindResString(id), nullptr);
        EXPECT_TRUE(LoadResString(id).empty());
        char buf[16];
        // Filled with x and without a terminator, so the empty string seen below can only come
        // from the call itself.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(LoadResString(id, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
    }
}

TEST(ResStrings, EveryTableEntryIsFoundByItsId)
{
    using namespace resstrings_detail;
    // Without a lower bound on the count, an empty table would pass the loop below without a
    // single check.
    ASSERT_GT(kCount, 100u);
    for (unsigned i = 0; i < kCount; ++i) {
        SCOPED_TRACE(kTable[i].id);
        // Strictly rising ids also rule out duplicates, which would leave one of two entries
        // unreachable by id.
        if (i > 0) {
            EXPECT_LT(kTable[i - 1].id, kTable[i].id);
        }
        // Both sides are char pointers, so this compares addresses: the lookup must return the
        // table's own text, not a copy.
        EXPECT_EQ(FindResString(kTable[i].id), kTable[i].text);
        // An empty text would look the same as LoadResString's answer for an unknown id.
        EXPECT_NE(kTable[i].text[0], '\0');
    }
}

TEST(ResStrings, BufferFormCutsToSizeMinusOne)
{
    const char* full = FindResString(186);
    ASSERT_NE(full, nullptr);
    const int len = static_cast<int>(std::strlen(full));

    struct Case { int size; int copied; };
    // One byte of the size always goes to the terminator: size 8 copies 7 characters, len loses
    // the last one, and len + 1 is the first size that fits the whole text. Extra room does not
    // raise the returned count.
    const Case cases[] = {{1, 0}, {2, 1}, {8, 7}, {len, len - 1}, {len + 1, len}, {len + 50, len}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string buf(static_cast<size_t>(c.size) + 4, 'x');
        EXPECT_EQ(LoadResString(186, buf.data(), c.size), c.copied);
        // c_str() is read up to the first zero, so this also proves that the terminator stands
        // directly after the copied characters.
        EXPECT_EQ(std::string(buf.c_str()), std::string(full, static_cast<size_t>(c.copied)));
        // Nothing is written past the size given.
        EXPECT_EQ(buf.substr(static_cast<size_t>(c.size)), std::string(4, 'x'));
    }
}

TEST(ResStrings, BufferFormRefusesNoRoom)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    // With a size of zero or less not even a terminator is written, so the caller's buffer keeps
    // its old contents.
    EXPECT_EQ(LoadResString(186, buf, 0), 0);
    EXPECT_EQ(LoadResString(186, buf, -5), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(LoadResString(186, nullptr, 16), 0);
}

}  // namespace
