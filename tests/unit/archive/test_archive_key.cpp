// The archive key: built-in values, the settings file's values, malformed settings.
#include "TestEnv.h"
#include "app/Settings.h"
#include "archive/ArchiveKey.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

namespace {

TEST(ArchiveKey, DefaultsArePrintableAndDistinct)
{
    testenv::ConfigScope config;
    char table[kArchiveKeyBuffer], key[kArchiveKeyBuffer];
    ASSERT_TRUE(GetArchiveKeyTable(table));
    ASSERT_TRUE(BuildArchiveKey(key));
    EXPECT_EQ(std::strlen(table), 15u);
    EXPECT_EQ(std::strlen(key), 15u);
    EXPECT_STRNE(table, key);
    for (size_t i = 0; i < 15; ++i) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(table[i])));
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(key[i])));
        // Without values in the settings file, each key character is the table character XOR 0x17,
        // so a changed default must keep both sides alphanumeric.
        EXPECT_EQ(static_cast<unsigned char>(table[i]) ^ 0x17, static_cast<unsigned char>(key[i]));
    }
    EXPECT_STREQ(CSettings::Default("ArchiveKeyTable"), kDefaultArchiveKeyTable);
    EXPECT_STREQ(CSettings::Default("ArchiveKeyMask"), kDefaultArchiveKeyMask);
    EXPECT_STRNE(CSettings::Default("UnpackCode"), "");
}

TEST(ArchiveKey, SettingsFileOverrides)
{
    testenv::ConfigScope config;
    // Thirty hex digits give the 15 table bytes, and the mask is applied to each: 0x41 'A' XOR
    // 0x20 is 0x61 'a'. The table is therefore read back in capitals and the key in small letters.
    testenv::WriteFile(config.Path(), "[Dravist]\nArchiveKeyTable=414243444546474849504152535455\nArchiveKeyMask=20\n");
    char table[kArchiveKeyBuffer], key[kArchiveKeyBuffer];
    ASSERT_TRUE(GetArchiveKeyTable(table));
    ASSERT_TRUE(BuildArchiveKey(key));
    EXPECT_STREQ(table, "ABCDEFGHIPARSTU");
    EXPECT_STREQ(key, "abcdefghiparstu");
}

TEST(ArchiveKey, MalformedSettingsGiveNoKey)
{
    // Each row breaks one rule. Zero bytes are refused because table and key are C strings: with
    // mask 41 the first byte becomes 0x41 XOR 0x41 = 0, which would end the key before its first
    // character.
    const struct { const char* table; const char* mask; } cases[] = {
        {"4142", "20"},                                // too short
        {"4142434445464748495041525354555", "20"},     // odd length
        {"41424344454647484950415253545G", "20"},      // not hex
        {"414243444546474849504152530055", "20"},      // a zero byte in the table
        {"414243444546474849504152535455", "41"},      // a zero byte in the key
        {"414243444546474849504152535455", "2"},       // short constant
    };
    for (const auto& c : cases) {
        char key[kArchiveKeyBuffer];
        // The x filling shows that a failed build itself empties the buffer, so a caller that
        // ignores the result finds an empty string and not old contents.
        std::memset(key, 'x', sizeof key);
        EXPECT_FALSE(BuildArchiveKeyFrom(c.table, c.mask, key)) << c.table << " " << c.mask;
        EXPECT_EQ(key[0], 0);
    }
}

}  // namespace
