/*
 * Checks reading and writing of INI files on small files in a scratch folder, through the
 * Windows-style profile calls and the shorter ini helpers. Four of the tests start from kText, so
 * a changed line there shifts expected results in several places. The writing tests look at the
 * raw bytes as well as the parsed values, because lines that were not addressed, line ends and the
 * file mode have to survive a write.
 */
#include "TestEnv.h"

#include "base/IniFile.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace testenv;

namespace {

// Holds the awkward forms on purpose: blanks around names and values, a key present in several
// sections, and a section name that returns in another case.
const char* kText =
    "; comment\r\n"
    "[ Upgrade ]\r\n"
    "  Adapter =  KX16  \r\n"
    "count=007abc\r\n"
    "neg=-12\r\n"
    "empty=\r\n"
    "[other]\r\n"
    "adapter=second\r\n"
    "[UPGRADE]\r\n"
    "adapter=ignored, the first section wins\r\n";

// size is passed on as the buffer size, so it must not exceed the 64 bytes the test provides.
struct LookupCase { const char* section; const char* key; const char* def; unsigned size; const char* want; };

TEST(IniFile, Lookups)
{
    ScratchDir d;
    std::string f = d / "a.ini";
    WriteFile(f, kText);
    const LookupCase cases[] = {
        {"upgrade", "ADAPTER", "x", 64, "KX16"},
        {"  Upgrade", " adapter ", "x", 64, "KX16"},
        {"upgrade", "adapter", "x", 3, "KX"},       // cut to the buffer minus one
        {"upgrade", "missing", " dflt ", 64, "dflt"},
        {"nosection", "adapter", "", 64, ""},
        {"upgrade", "empty", "x", 64, ""},         // present but empty: not the default
        {"other", "adapter", "", 64, "second"},
    };
    for (const auto& c : cases) {
        char buf[64];
        // The filler makes a missing closing zero visible. With size 3 the result is "KX" plus the
        // zero, and the returned count of 2 leaves the zero out.
        std::memset(buf, '#', sizeof buf);
        unsigned n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, c.size, f.c_str());
        EXPECT_STREQ(buf, c.want) << c.section << "/" << c.key;
        EXPECT_EQ(n, std::strlen(c.want));
    }
    // Leading digits are read, so "007abc" gives 7. A value that is no number gives 0; the default
    // 5 applies only when the key or the file is missing.
    EXPECT_EQ(GetPrivateProfileIntA("upgrade", "count", 5, f.c_str()), 7);
    EXPECT_EQ(GetPrivateProfileIntA("upgrade", "neg", 5, f.c_str()), -12);
    EXPECT_EQ(GetPrivateProfileIntA("upgrade", "adapter", 5, f.c_str()), 0);
    EXPECT_EQ(GetPrivateProfileIntA("upgrade", "nokey", 5, f.c_str()), 5);
    EXPECT_EQ(GetPrivateProfileIntA("upgrade", "count", 5, (d / "nofile.ini").c_str()), 5);
}

TEST(IniFile, SectionListing)
{
    ScratchDir d;
    std::string f = d / "a.ini";
    WriteFile(f, kText);
    char buf[256];
    unsigned n = GetPrivateProfileSectionA("other", buf, sizeof buf, f.c_str());
    // Each entry ends in a zero, the list in a second one that the count leaves out.
    EXPECT_EQ(std::string(buf, n), std::string("adapter=second\0", 15));
    EXPECT_EQ(buf[n], 0);
    // Without section and key the call lists the section names, trimmed and with the repeated one
    // included: 8 + 6 + 8 = 22 bytes with their zeros. The explicit length is needed because a
    // plain literal would end at the first zero.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, f.c_str());
    EXPECT_EQ(std::string(buf, n), std::string("Upgrade\0other\0UPGRADE\0", 22));
}

TEST(IniFile, WriteReplacesAddsAndKeepsOtherLines)
{
    ScratchDir d;
    std::string f = d / "a.ini";
    WriteFile(f, kText);
    // The name matches two sections and the first one is changed; the later adapter line must stay
    // as it was.
    ASSERT_TRUE(WritePrivateProfileStringA("UPGRADE", "adapter", "KX160", f.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("other", "newkey", "v", f.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("fresh", "k", "1", f.c_str()));
    EXPECT_EQ(ini::GetString(f, "upgrade", "adapter"), "KX160");
    EXPECT_EQ(ini::GetString(f, "other", "newkey"), "v");
    EXPECT_EQ(ini::GetString(f, "fresh", "k"), "1");
    std::string text = ReadFile(f);
    EXPECT_NE(text.find("; comment\r\n[ Upgrade ]\r\n"), std::string::npos);
    EXPECT_NE(text.find("count=007abc\r\n"), std::string::npos);
    // A new key goes behind the last line of its own section, not to the end of the file.
    EXPECT_NE(text.find("adapter=second\r\nnewkey=v\r\n"), std::string::npos);
    EXPECT_NE(text.find("adapter=ignored"), std::string::npos);
    // Removing a key and a section.
    ASSERT_TRUE(WritePrivateProfileStringA("other", "newkey", nullptr, f.c_str()));
    EXPECT_FALSE(ini::HasKey(f, "other", "newkey"));
    ASSERT_TRUE(WritePrivateProfileStringA("fresh", nullptr, nullptr, f.c_str()));
    EXPECT_FALSE(ini::HasKey(f, "fresh", "k"));
}

TEST(IniFile, TextsThatWouldNotReadBackAreRefused)
{
    ScratchDir d;
    std::string f = d / "a.ini";
    WriteFile(f, "[IP]\r\nADDRESS=10.0.0.1\r\n");
    const std::string before = ReadFile(f);
    struct Case { const char* section; const char* key; const char* value; };
    // Each text would change the structure when read back: a line break starts new lines, "=" in a
    // key moves the split, a leading "[" looks like a section, and "]" ends a section name early.
    const Case bad[] = {
        {"IP", "ADDRESS", "1.2.3.4\r\n[TELNET]\r\nENABLE=0"},
        {"IP", "ADDRESS", "x\ny"},
        {"IP", "A=B", "1"},
        {"IP", "[X", "1"},
        {"IP", "  ", "1"},
        {"IP]\r\n[X", "K", "1"},
        {"I]P", "K", "1"},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, f.c_str())) << c.key;
        EXPECT_EQ(ReadFile(f), before);
    }
    // Blanks and other punctuation are fine.
    EXPECT_TRUE(ini::Write(f, "Software\\Varnok\\KX Varnok Control", "Key name", "a=b; c [d]"));
    EXPECT_EQ(ini::GetString(f, "software\\varnok\\kx varnok control", "key name"), "a=b; c [d]");
}

TEST(IniFile, WriteCreatesFileAndKeepsLineEndStyle)
{
    ScratchDir d;
    std::string f = d / "new.ini";
    ASSERT_TRUE(ini::Write(f, "IP", "ADDRESS", "10.0.0.1"));
    EXPECT_EQ(ReadFile(f), "[IP]\r\nADDRESS=10.0.0.1\r\n");
    std::string g = d / "lf.ini";
    WriteFile(g, "[IP]\nDHCP=0\n");
    ASSERT_TRUE(ini::Write(g, "ip", "dhcp", "1"));
    // The line takes the caller's spelling of the key, while the section header keeps its own.
    EXPECT_EQ(ReadFile(g), "[IP]\ndhcp=1\n");
}

TEST(IniFile, WriteIsAtomicAndNeverTouchesAnUnreadableFile)
{
    ScratchDir d;
    std::string f = d / "a.ini";
    WriteFile(f, kText);
    // A mode set explicitly, so that a replacement file created with default permissions would be
    // noticed.
    chmod(f.c_str(), 0640);
    ASSERT_TRUE(ini::Write(f, "other", "k", "v"));
    struct stat st{};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode survives the replacement
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(d.Path())) { (void)e; ++files; }
    EXPECT_EQ(files, 1);
    // A folder in place of the file: nothing written, false.
    std::string dir = d / "dir.ini";
    mkdir(dir.c_str(), 0700);
    EXPECT_FALSE(ini::Write(dir, "s", "k", "v"));
    // In a folder that cannot be written: false.
    EXPECT_FALSE(ini::Write(d / "missing/x.ini", "s", "k", "v"));
}

} // namespace
