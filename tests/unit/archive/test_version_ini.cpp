// The manifest: version packing, the written form, the device map and every lookup.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/VersionIni.h"

#include <gtest/gtest.h>

using archivekit::MakeUpgradeFolder;
using archivekit::UpgradeFolder;

namespace {

// A row for both packing tables. The expected number is written as shifts, so the place of each
// part in the packed word can be read from the row.
struct PackCase { const char* text; uint32_t packed; };

TEST(VersionPacking, FourPart)
{
    // The first part goes into the highest byte and missing parts count as 0, so "1.5" becomes
    // 0x01050000. Comma and dot separate alike, and two separators in a row leave a 0 part between
    // them instead of closing the gap.
    const PackCase cases[] = {
        {"1,4,4,0", 1u << 24 | 4u << 16 | 4u << 8},
        {"1.5", 1u << 24 | 5u << 16},
        {"", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"256,1", 0u << 24 | 1u << 16},      // each part modulo 256
        {"v1.x2,3", 1u << 24 | 2u << 16 | 3u << 8},  // other characters skipped
        {"1,2,3,4,5", 0x01020304u},        // a fifth part is not reached
        {"1,,3", 1u << 24 | 0u << 16 | 3u << 8},
    };
    for (const auto& c : cases) EXPECT_EQ(CVersionIni::PackFourPart(c.text), c.packed) << c.text;
}

TEST(VersionPacking, ArchiveVersion)
{
    // The major part fills the upper 16 bits and the minor part the lower 16. The minor part is
    // read as a number, so the zero in "2.05" is lost and the result is 0x00020005. Each part is
    // cut to 16 bits: 70000 - 65536 = 4464, or 0x1170, which gives 0x11701170.
    const PackCase cases[] = {
        {"2.05", 2u << 16 | 5u},
        {"rel3.1b", 3u << 16 | 1u},
        {"0.00", 0},
        {"1,23", 1u << 16 | 23u},
        {"12", 12u << 16},
        {"1.2.3", 1u << 16 | 2u},           // the minor part stops at the first non-digit
        {"70000.70000", (70000u & 0xFFFF) << 16 | (70000u & 0xFFFF)},
        {"1. 5", 1u << 16},                 // no digit right after the separator
    };
    for (const auto& c : cases) EXPECT_EQ(CVersionIni::PackArchiveVersion(c.text), c.packed) << c.text;
}

TEST(VersionPacking, AdapterTypes)
{
    // The keyword must match whole and in lower case: "kx1600" is not taken for "kx160", and
    // "KX16" gives 0, the result for no match. Code that accepts either case has to lower the
    // keyword before it asks.
    const std::pair<const char*, int> cases[] = {{"kx12", 1}, {"kx16", 2}, {"rv05", 3}, {"kx160_kx16", 4},
                                                 {"kx160", 5}, {"KX16", 0}, {"", 0}, {"kx1600", 0}};
    for (const auto& [kw, type] : cases) EXPECT_EQ(CVersionIni::AdapterTypeOf(kw), type) << kw;
}

// Write and Reader share one version.ini in the scratch folder, so Reader() without a text reads
// what Write has just produced. gtest builds a new fixture for each test, which is why nothing
// clears the vectors.
class VersionIniTest : public ::testing::Test
{
protected:
    // Runs the writer in its required order: path, Create, adapter line, one AddArchive per
    // folder, Close. The text is read back only after Close, because the count, the requirement
    // and the device map depend on every folder added.
    std::string Write(const std::vector<std::pair<std::string, UpgradeFolder>>& folders, const std::string& model)
    {
        for (const auto& [name, f] : folders) MakeUpgradeFolder(dir / name, f);
        CVersionIni w;
        w.SetPath(dir / "version.ini");
        EXPECT_EQ(w.Create(), 0);
        w.WriteAdapter(model);
        for (const auto& [name, f] : folders) {
            std::string out;
            // The result is kept for the test to judge, not checked here, since a skipped folder
            // is an expected outcome in one of them.
            added.push_back(w.AddArchive(dir / name, out));
            names.push_back(out);
        }
        EXPECT_EQ(w.Close(), 0);
        return testenv::ReadFile(dir / "version.ini");
    }
    // An empty text means "leave the file as it is", so this helper cannot be used to test an
    // empty manifest.
    CVersionIni Reader(const std::string& text = "")
    {
        if (!text.empty()) testenv::WriteFile(dir / "version.ini", text);
        CVersionIni r;
        r.SetPath(dir / "version.ini");
        return r;
    }
    testenv::ScratchDir dir;
    std::vector<int> added;
    std::vector<std::string> names;
};

TEST_F(VersionIniTest, Kx12ArchiveHasTheAllDeviceLine)
{
    UpgradeFolder a, b;
    a.adapter = b.adapter = "KX12";  // folder keywords compare without regard to case
    a.version = "1.1";
    a.versionEx = "first";
    b.version = "1.2";
    a.minRequired = "9,9,9,9";  // only the KX16 family carries a requirement
    const std::string text = Write({{"one", a}, {"two", b}}, "KX12");
    // The whole text is compared, so blank lines and key order are part of the format. The second
    // archive is counted and listed, yet the device map names only archive 1.
    EXPECT_EQ(text,
              "[Version]\n\ndravist=1,4,4,0\n\nadapter=kx12\n"
              "version_1=1.1\nversion_ex_1=first\narchive_name_1=one.bin\n\n"
              "version_2=1.2\nversion_ex_2=\narchive_name_2=two.bin\n\n"
              "\narchives_count=2\n\ndravist_min_required=0,0,0,0\n\n[Devices]\n\nALL=S:1\nsup_devices=ALL\n");
    CVersionIni r = Reader();
    EXPECT_EQ(r.GetArchivesCount(), 2);
    EXPECT_EQ(r.GetAdapterType(), CVersionIni::kTypeKx12);
    EXPECT_EQ(r.GetCreatorVersion(), 0x01040400u);
    std::string list;
    EXPECT_EQ(r.GetSupportedDevices(list), 0);
    EXPECT_EQ(list, "ALL");
    std::string name, v, vx;
    // The lookup ignores case in the device name, finds ALL=S:1, and the 1 after the colon selects
    // the keys ending in _1.
    EXPECT_EQ(r.GetArchive("S", "all", name, v, vx), 0);
    EXPECT_EQ(name, "one.bin");
    EXPECT_EQ(vx, "first");
}

TEST_F(VersionIniTest, TwoKx16FoldersServeOneDevice)
{
    UpgradeFolder s, t;
    s.model = "S";
    s.devices = "ups1,Ups2";
    s.version = "2.05";
    s.minRequired = "1,3,0,0";
    t.model = "T";
    t.devices = "ups1";
    t.version = "rel3.1b";
    t.minRequired = "1,4,2,0";
    const std::string text = Write({{"s folder", s}, {"t", t}}, "kx16");
    // The number in a pair is the archive's position, counted from 1 in the order the folders were
    // added. Device names are written in upper case, and a device served by both folders gets both
    // pairs on one line.
    EXPECT_NE(text.find("\n[Devices]\n\nUPS1=S:1,T:2\nUPS2=S:1\n\nsup_devices=UPS1,UPS2,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("dravist_min_required=1,4,2,0\n"), std::string::npos);
    EXPECT_EQ(names, (std::vector<std::string>{"s folder.bin", "t.bin"}));

    CVersionIni r = Reader();
    std::string name, v, vx;
    // T on UPS1 leads to the pair T:2, and from there to archive_name_2 and version_2.
    ASSERT_EQ(r.GetArchive("T", "ups1", name, v, vx), 0);
    EXPECT_EQ(name, "t.bin");
    EXPECT_EQ(v, "rel3.1b");
    ASSERT_EQ(r.GetArchive("Sx", "UPS1", name, v, vx), 0);  // only the first character of the code counts
    EXPECT_EQ(name, "s folder.bin");
    EXPECT_EQ(r.GetArchive("T", "ups2", name, v, vx), -1);   // UPS2 has no T pair
    EXPECT_EQ(r.GetArchive("S", "ups9", name, v, vx), -1);   // absent device
    EXPECT_EQ(r.GetVersionNumber("T", "ups1"), 3u << 16 | 1u);
    EXPECT_EQ(r.GetVersionNumber("S", "ups2"), 2u << 16 | 5u);
    // An absent device gives 0, the same number that version "0.00" packs to, so 0 alone does not
    // tell the two apart.
    EXPECT_EQ(r.GetVersionNumber("S", "ups9"), 0u);
    EXPECT_EQ(r.GetMinRequiredVersion(), 0x01040200u);
    std::string path;
    r.GetArchivePath(2, path);
    EXPECT_EQ(path, dir.Path() + "/t.bin");
}

TEST_F(VersionIniTest, EmptyDevicesGiveTheEmptyDeviceName)
{
    UpgradeFolder a;
    a.adapter = "kx160";
    a.devices = "";
    // An empty device list still yields one device, whose name is empty. Its line starts with the
    // equals sign, and a lookup with an empty name must find it.
    const std::string text = Write({{"a", a}}, "kx160");
    EXPECT_NE(text.find("\n=S:1\n"), std::string::npos) << text;
    std::string name, v, vx;
    EXPECT_EQ(Reader().GetArchive("S", "", name, v, vx), 0);
    EXPECT_EQ(name, "a.bin");
}

TEST_F(VersionIniTest, FolderOfAnotherModelIsSkipped)
{
    UpgradeFolder a, b;
    b.adapter = "kx12";
    Write({{"a", a}, {"b", b}, {"c", a}}, "kx16");
    // AddArchive returns 1 for a folder it skips. A skipped folder uses up no number, so the third
    // folder becomes archive 2 and the numbering has no gap.
    EXPECT_EQ(added, (std::vector<int>{0, 1, 0}));
    CVersionIni r = Reader();
    EXPECT_EQ(r.GetArchivesCount(), 2);
    EXPECT_EQ(r.GetArchiveName(2), "c.bin");
}

TEST_F(VersionIniTest, CreateFailsOnAnUnwritablePath)
{
    CVersionIni w;
    w.SetPath(dir / "missing/version.ini");
    // Create reports the failure, but the calls after it must still work without an open file: the
    // folder is counted and Close returns 0.
    EXPECT_EQ(w.Create(), -1);
    w.WriteAdapter("kx16");
    std::string name;
    MakeUpgradeFolder(dir / "a", UpgradeFolder());
    EXPECT_EQ(w.AddArchive(dir / "a", name), 0);  // the bookkeeping still runs
    EXPECT_EQ(w.GetCounter(), 1);
    EXPECT_EQ(w.Close(), 0);
}

TEST_F(VersionIniTest, SingleArchiveManifest)
{
    // The single form has unnumbered keys, no archives_count and no device section. Every lookup
    // therefore leads to the one archive, whatever model, device or number is asked for, and
    // GetSupportedDevices returns 1 without touching the list.
    CVersionIni r = Reader("[version]\n adapter = rv05 \narchive_name=fw.bin\nversion=1.07\nversion_ex=beta\n");
    EXPECT_TRUE(r.IsSingleArchive());
    EXPECT_EQ(r.GetArchivesCount(), 1);
    EXPECT_EQ(r.GetAdapterType(), CVersionIni::kTypeRv05);
    std::string name, v, vx, list = "unchanged";
    EXPECT_EQ(r.GetArchive("X", "anything", name, v, vx), 0);
    EXPECT_EQ(name, "fw.bin");
    EXPECT_EQ(v, "1.07");
    EXPECT_EQ(vx, "beta");
    EXPECT_EQ(r.GetVersionNumber("X", "anything"), 1u << 16 | 7u);
    EXPECT_EQ(r.GetSupportedDevices(list), 1);
    EXPECT_EQ(list, "unchanged");
    std::string path;
    r.GetArchivePath(5, path);
    EXPECT_EQ(path, dir.Path() + "/fw.bin");
    EXPECT_EQ(r.GetCreatorVersion(), 0u);
    EXPECT_EQ(r.GetMinRequiredVersion(), 0u);
}

TEST_F(VersionIniTest, LookupRules)
{
    struct Case { const char* text; int count; };
    // A count of 0, a text without leading digits or a missing section all fall back to 1.
    // Otherwise the leading digits count, so " 3 files" gives 3.
    const Case counts[] = {
        {"[Version]\narchives_count=0\n", 1},
        {"[Version]\narchives_count=abc\n", 1},
        {"[Version]\narchives_count= 3 files\n", 3},
        {"[VERSION]\nARCHIVES_COUNT=04\n", 4},
        {"[Other]\narchives_count=5\n", 1},
    };
    for (const auto& c : counts) EXPECT_EQ(Reader(c.text).GetArchivesCount(), c.count) << c.text;

    // Section names with blanks, any case; the first matching key wins; values cut to the buffer.
    CVersionIni r = Reader(std::string("[ Version ]\narchives_count=1\narchive_name_1=a.bin\narchive_name_1=b.bin\n") +
                           "version_1=" + std::string(300, '7') + "\n[ devices ]\n Ups1 = S:1 \n");
    std::string name, v, vx;
    ASSERT_EQ(r.GetArchive("S", "ups1", name, v, vx), 0);
    EXPECT_EQ(name, "a.bin");
    // Of the 300 sevens 127 remain, which leaves room for the closing zero in 128 bytes.
    EXPECT_EQ(v.size(), 127u);
}

TEST_F(VersionIniTest, ManifestNamesThatLeaveTheFolderAreRefused)
{
    // Only a plain file name is accepted: "sub/x.bin" is refused although it stays below the
    // manifest's folder, and a backslash counts as a separator too.
    for (const char* bad : {"../x.bin", "..\\x.bin", "/etc/x.bin", "sub/x.bin", "..", ""}) {
        CVersionIni r = Reader(std::string("[Version]\narchives_count=1\narchive_name_1=") + bad +
                               "\n[Devices]\nUPS1=S:1\n");
        // Both outputs start as "stale" to show that a refusal empties them, so a caller that
        // ignores the result is not left with an earlier name.
        std::string name = "stale", v, vx, path = "stale";
        EXPECT_EQ(r.GetArchive("S", "UPS1", name, v, vx), -1) << bad;
        EXPECT_EQ(name, "") << bad;
        r.GetArchivePath(1, path);
        EXPECT_EQ(path, "") << bad;
    }
}

}  // namespace
