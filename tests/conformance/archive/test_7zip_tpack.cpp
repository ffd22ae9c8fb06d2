// Inner archives against 7-Zip, which no one here wrote: it lists, tests and extracts what TPack
// writes, with the key table as password, and TPack reads what 7-Zip writes the same way.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/tpack/TPack.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using archivekit::KeyTable;
using archivekit::RunProgram;

namespace {

bool Have7z()
{
    std::string out;
    return RunProgram({"7zz", "i"}, &out) == 0;
}

// Bytes that deflate cannot shrink: the writer stores such a file.
std::string Noise(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

const std::map<std::string, std::string> kTree = {
    {"upgrade.ini", "[Upgrade]\nadapter=kx16\n"},
    {"Main Files/a.txt", "alpha"},
    {"Main Files/sub/big.bin", std::string(1 << 20, '\x11') + "tail"},
    {"Main Files/empty/", ""},
    {"zero.dat", ""},
    {"web/photo.jpg", Noise(200000)},
};

TEST(SevenZipConformance, SevenZipReadsOurInnerArchives)
{
    if (!Have7z()) GTEST_SKIP() << "7zz not installed";
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir / "src", kTree);
    const std::string bin = dir / "src.bin";
    ASSERT_EQ(TPack_CreateArchive((dir / "src").c_str(), bin.c_str(), KeyTable().c_str()), 1);

    std::string out;
    ASSERT_EQ(RunProgram({"7zz", "l", "-slt", "-p" + KeyTable(), bin}, &out), 0) << out;
    for (const char* path : {"Path = Main Files/sub/big.bin", "Path = Main Files/empty", "Path = upgrade.ini"})
        EXPECT_NE(out.find(path), std::string::npos) << path;
    EXPECT_NE(out.find("AES-256"), std::string::npos);
    // Every file is enciphered: 7-Zip cannot read any of it without the password, or with another.
    EXPECT_NE(RunProgram({"7zz", "t", "-pwrongpassword00", bin}, &out), 0) << out;
    ASSERT_EQ(RunProgram({"7zz", "t", "-p" + KeyTable(), bin}, &out), 0) << out;
    ASSERT_EQ(RunProgram({"7zz", "x", "-y", "-p" + KeyTable(), "-o" + (dir / "x"), bin}, &out), 0) << out;
    EXPECT_EQ(archivekit::ReadTree(dir / "x"), archivekit::ReadTree(dir / "src"));
}

TEST(SevenZipConformance, WeReadSevenZipAesArchives)
{
    if (!Have7z()) GTEST_SKIP() << "7zz not installed";
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir / "src", kTree);
    std::string out;
    ASSERT_EQ(RunProgram({"7zz", "a", "-tzip", "-mem=AES256", "-p" + KeyTable(), dir / "peer.bin", "."}, &out, dir / "src"), 0)
        << out;
    ASSERT_EQ(TPack_LoadArchive((dir / "peer.bin").c_str(), KeyTable().c_str()), 1);
    int count = 0;
    EXPECT_EQ(TPack_GetArchPartSize(nullptr, &count), 5u + (1u << 20) + 4u + 23u + 200000u);
    EXPECT_EQ(count, 5);
    ASSERT_EQ(TPack_GetArchiveFile((dir / "photo").c_str(), "web\\photo.jpg"), 1);
    EXPECT_EQ(testenv::ReadFile(dir / "photo"), kTree.at("web/photo.jpg"));
    ASSERT_EQ(TPack_GetArchiveFile((dir / "big").c_str(), "main files\\sub\\big.bin"), 1);
    EXPECT_EQ(testenv::ReadFile(dir / "big"), kTree.at("Main Files/sub/big.bin"));
    TPack_UnloadArchive();
    EXPECT_EQ(TPack_LoadArchive((dir / "peer.bin").c_str(), "not the table!!"), 0);

    // ZipCrypto (not AES) entries are refused.
    ASSERT_EQ(RunProgram({"7zz", "a", "-tzip", "-mem=ZipCrypto", "-p" + KeyTable(), dir / "weak.bin", "."}, &out, dir / "src"), 0);
    EXPECT_EQ(TPack_LoadArchive((dir / "weak.bin").c_str(), KeyTable().c_str()), 0);
}

}  // namespace
