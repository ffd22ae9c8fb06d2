// crc.ini: entries per part, the actual file, checksum reading, and the folder checksum itself.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/CrcIni.h"
#include "archive/tpack/TPack.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// TPack keeps a running checksum between calls, so it is reset first; otherwise the result would
// depend on whichever folder was summed before. The size is optional.
uint32_t FolderCrc(const std::string& folder, uint64_t* size = nullptr)
{
    uint64_t s = 0;
    TPack_InitNewCrc32();
    const uint32_t crc = TPack_FolderCrc32(folder.c_str(), &s);
    if (size) *size = s;
    return crc;
}

// Each folder directly below the root is a part, and its section name is the folder's name in
// lower case with blanks as underscores. Sizes add up over subfolders, here 3 + 1000 = 1003. An
// empty folder still gets an entry, but a plain file such as top.txt gets none.
TEST(CrcIni, PartsWithBlanksAndEmptyParts)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir.Path(), {{"Main Files/a.txt", "abc"}, {"Main Files/sub/b.bin", std::string(1000, 'x')},
                                       {"empty/", ""}, {"top.txt", "not a part"}});
    CCrcIni crc;
    crc.SetFolder(dir.Path());
    ASSERT_EQ(crc.Create(dir.Path()), 0);
    const std::string text = testenv::ReadFile(dir / "crc.ini");
    char expect[64];
    std::snprintf(expect, sizeof expect, "[main_files]\nsize=1003\ncrc32=%08X\n\n", FolderCrc(dir / "Main Files"));
    EXPECT_NE(text.find(expect), std::string::npos) << text;
    EXPECT_NE(text.find("[empty]\nsize=0\ncrc32=00000000\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("top"), std::string::npos);

    // The lookup treats names as the writing does, so "Main Files" and "MAIN_FILES" both find
    // [main_files]. An absent part reads as 0, the same value an empty part has.
    EXPECT_EQ(crc.GetCrc("Main Files"), FolderCrc(dir / "Main Files"));
    EXPECT_EQ(crc.GetCrc("MAIN_FILES"), FolderCrc(dir / "Main Files"));
    EXPECT_EQ(crc.GetCrc("absent"), 0u);

    // The section is called actual_crc whatever the part. For a part that does not exist the
    // checksum is a single 0, not eight digits.
    crc.WriteActual("Main Files", dir / "actual.ini");
    std::snprintf(expect, sizeof expect, "[actual_crc]\nsize=1003\ncrc32=%08X\n\n", FolderCrc(dir / "Main Files"));
    EXPECT_EQ(testenv::ReadFile(dir / "actual.ini"), expect);
    crc.WriteActual("no such part", dir / "none.ini");
    EXPECT_EQ(testenv::ReadFile(dir / "none.ini"), "[actual_crc]\nsize=0\ncrc32=0\n\n");

    // SetPath points the object straight at a file, so the actual checksum is read back with the
    // same GetCrc and can be compared with the listed one.
    CCrcIni actual;
    actual.SetPath(dir / "actual.ini");
    EXPECT_EQ(actual.GetCrc("actual_crc"), crc.GetCrc("main files"));
    crc.Delete();
    EXPECT_FALSE(std::filesystem::exists(dir / "crc.ini"));
}

// Create returns 0 when it wrote the file and 1 when there was no part to list; plain files alone
// do not count.
TEST(CrcIni, FolderWithoutPartsGivesNoFile)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir.Path(), {{"upgrade.ini", "[Upgrade]\n"}});
    CCrcIni crc;
    crc.SetFolder(dir.Path());
    EXPECT_EQ(crc.Create(dir.Path()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "crc.ini"));
}

TEST(CrcIni, StartedAndFinishedAsCreated)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir.Path(), {{"web/a.bin", testenv::SeededBytes(3 << 20, 1)}, {"web/b/c.txt", "text"},
                                       {"bios/x.hex", ":00000001FF\n"}, {"upgrade.ini", "[Upgrade]\n"}});
    CCrcIni created;
    created.SetFolder(dir.Path());
    ASSERT_EQ(created.Create(dir.Path()), 0);
    const std::string expect = testenv::ReadFile(dir / "crc.ini");
    // Removed so that the file found after Start below can only come from Start.
    created.Delete();

    CCrcIni crc;
    crc.SetFolder(dir.Path());
    ASSERT_EQ(crc.Start(dir.Path()), 0);
    // The file is there from the start, for a listing of the folder to find.
    EXPECT_TRUE(std::filesystem::exists(dir / "crc.ini"));
    // Finish may be called again and gives the same result. The contents are compared only after
    // it, since before that the file is only known to exist.
    EXPECT_EQ(crc.Finish(), 0);
    EXPECT_EQ(crc.Finish(), 0);
    EXPECT_EQ(testenv::ReadFile(dir / "crc.ini"), expect);
    EXPECT_EQ(crc.GetCrc("web"), FolderCrc(dir / "web"));
    EXPECT_EQ(crc.GetCrc("bios"), FolderCrc(dir / "bios"));
    crc.Delete();

    // Nothing to wait for: no part, or no folder.
    testenv::ScratchDir flat;
    archivekit::WriteTree(flat.Path(), {{"upgrade.ini", "[Upgrade]\n"}});
    CCrcIni none;
    none.SetFolder(flat.Path());
    // Finish repeats what Start returned: 1 without parts, -1 without the folder. In the second
    // case the error text names the folder.
    EXPECT_EQ(none.Start(flat.Path()), 1);
    EXPECT_EQ(none.Finish(), 1);
    EXPECT_FALSE(std::filesystem::exists(flat / "crc.ini"));
    CCrcIni missing;
    missing.SetFolder(flat / "gone");
    EXPECT_EQ(missing.Start(flat / "gone"), -1);
    EXPECT_EQ(missing.Finish(), -1);
    EXPECT_NE(missing.GetLastError().find("gone"), std::string::npos);
}

TEST(CrcIni, LeadingZerosAreWritten)
{
    testenv::ScratchDir dir;
    // Find contents whose checksum starts with a zero digit.
    uint32_t want = 0;
    // About one checksum in 16 lies below 0x10000000, so 1000 tries are practically certain to
    // find one. Each round overwrites p/f, so after the break the folder still holds the contents
    // that gave want, which Create reads below.
    for (int i = 0; i < 1000; ++i) {
        archivekit::WriteTree(dir.Path(), {{"p/f", std::to_string(i)}});
        want = FolderCrc(dir / "p");
        if (want < 0x10000000u && want != 0) break;
    }
    ASSERT_LT(want, 0x10000000u);
    CCrcIni crc;
    crc.SetFolder(dir.Path());
    ASSERT_EQ(crc.Create(dir.Path()), 0);
    char line[32];
    std::snprintf(line, sizeof line, "crc32=%08X\n", want);
    // "crc32=" is six characters long, so index 6 is the first digit.
    ASSERT_EQ(line[6], '0');
    EXPECT_NE(testenv::ReadFile(dir / "crc.ini").find(line), std::string::npos);
    EXPECT_EQ(crc.GetCrc("p"), want);
}

// Leading blanks are skipped and reading stops at the first character that is no hex digit: "12zz"
// gives 0x12, and "0x1F" gives 0 because it stops at the x. Text without any digit gives 0 too.
TEST(CrcIni, HexReading)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"00A1B2C3", 0x00A1B2C3u}, {"  ff", 0xFFu}, {"12zz", 0x12u}, {"0x1F", 0u}, {"", 0u}, {"g1", 0u},
    };
    for (const auto& [text, v] : cases) EXPECT_EQ(CCrcIni::ParseHex(text), v) << text;
}

TEST(FolderCrc, IndependentOfListingOrderAndSensitiveToContents)
{
    testenv::ScratchDir a, b;
    // The same tree made in opposite orders, so the file system may list it differently.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"z.bin", "1"}, {"a/b.txt", "22"}, {"a/c/d", "333"}, {"m.txt", "4444"}, {"e/", ""}};
    // One entry per call, so the files are really made in the order of the loop.
    for (const auto& f : files) archivekit::WriteTree(a.Path(), {f});
    for (auto it = files.rbegin(); it != files.rend(); ++it) archivekit::WriteTree(b.Path(), {*it});
    uint64_t sizeA = 0, sizeB = 0;
    EXPECT_EQ(FolderCrc(a.Path(), &sizeA), FolderCrc(b.Path(), &sizeB));
    // 1 + 2 + 3 + 4 bytes; the empty folder e adds none.
    EXPECT_EQ(sizeA, 10u);
    EXPECT_EQ(sizeB, 10u);

    const uint32_t before = FolderCrc(a.Path());
    // The new text is as long as the old, so only the contents can change the checksum. Putting
    // "22" back must restore it, which shows that file times play no part.
    archivekit::WriteTree(a.Path(), {{"a/b.txt", "23"}});
    EXPECT_NE(FolderCrc(a.Path()), before);
    archivekit::WriteTree(a.Path(), {{"a/b.txt", "22"}});
    EXPECT_EQ(FolderCrc(a.Path()), before);
    std::filesystem::rename(a / "m.txt", a / "n.txt");  // same bytes, another name
    EXPECT_NE(FolderCrc(a.Path()), before);
}

// Without a reset the second call carries on from the first one's state, so the same folder gives
// another value; after the reset it gives the first value again.
TEST(FolderCrc, ContinuesUntilReset)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir.Path(), {{"f", "data"}});
    uint64_t size = 0;
    TPack_InitNewCrc32();
    const uint32_t once = TPack_FolderCrc32(dir.Path().c_str(), &size);
    EXPECT_NE(TPack_FolderCrc32(dir.Path().c_str(), &size), once);
    TPack_InitNewCrc32();
    EXPECT_EQ(TPack_FolderCrc32(dir.Path().c_str(), &size), once);
}

}  // namespace
