// The folder checksum's reading of files in pieces on several threads: each file's checksum and
// length as if read whole in one go, for lengths around the piece and the buffer; a file changed
// between the listing and the reading is summed as it now is and its checksum is not kept for the
// archive's headers.
#include "TestEnv.h"
#include "archive/tpack/FileCrcCache.h"
#include "archive/tpack/FolderSum.h"
#include "archive/tpack/FolderTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <zlib.h>

namespace {

constexpr uint64_t kPiece = 4096;

uint32_t Crc(const std::string& s)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::vector<tagTreeNode> List(const std::string& dir)
{
    std::vector<tagTreeNode> nodes;
    std::string error;
    EXPECT_TRUE(CFolderTree::List(dir, nodes, error)) << error;
    return nodes;
}

// Whether the checksum kept for the file is crc (and takes it out of the cache).
bool Kept(const std::string& path, uint32_t crc)
{
    struct stat st{};
    uint32_t kept = 0;
    return ::stat(path.c_str(), &st) == 0 && CFileCrcCache::Take(st, kept) && kept == crc;
}

TEST(FolderSum, EachFileAsReadWholeAroundPiecesAndBuffer)
{
    testenv::ScratchDir dir;
    // 300000 bytes: many pieces and more than one buffer of the reading.
    const size_t lengths[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 5, 300000};
    std::vector<std::string> contents;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        contents.push_back(testenv::SeededBytes(lengths[i], static_cast<unsigned>(i + 1)));
        ASSERT_TRUE(testenv::WriteFile(dir / ("f" + std::to_string(i)), contents.back()));
    }
    std::filesystem::create_directory(dir / "sub");
    const std::vector<tagTreeNode> nodes = List(dir.Path());
    const std::vector<tagFileSum> sums = foldersum::Sum(dir.Path(), nodes, kPiece);
    ASSERT_EQ(sums.size(), nodes.size());
    for (size_t n = 0; n < nodes.size(); ++n) {
        SCOPED_TRACE(nodes[n].rel);
        if (nodes[n].isDir) continue;
        const std::string& data = contents[std::stoul(nodes[n].rel.substr(1))];
        EXPECT_TRUE(sums[n].opened);
        EXPECT_EQ(sums[n].bytes, data.size());
        EXPECT_EQ(sums[n].crc, Crc(data));
        EXPECT_TRUE(Kept(dir / nodes[n].rel, Crc(data)));
    }
}

TEST(FolderSum, FileChangedSinceTheListing)
{
    struct Case
    {
        const char* what;
        size_t listed, now;  // lengths when listed and when read; 0 now: removed
    };
    const Case cases[] = {
        {"grew", 2 * kPiece + 3, 5 * kPiece + 9},
        {"shrank within a piece", 4 * kPiece, kPiece + 17},
        {"shrank to nothing", 3 * kPiece, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScratchDir dir;
        const std::string path = dir / "f";
        ASSERT_TRUE(testenv::WriteFile(path, testenv::SeededBytes(c.listed, 1)));
        const std::vector<tagTreeNode> nodes = List(dir.Path());
        ASSERT_EQ(nodes.size(), 1u);
        const std::string now = testenv::SeededBytes(c.now, 2);
        ASSERT_TRUE(testenv::WriteFile(path, now));
        const tagFileSum sum = foldersum::Sum(dir.Path(), nodes, kPiece).at(0);
        EXPECT_TRUE(sum.opened);
        EXPECT_EQ(sum.bytes, now.size());
        EXPECT_EQ(sum.crc, Crc(now));
        // Grown, it is read whole and unchanged while read; a piece past a shrunken end is not.
        EXPECT_EQ(Kept(path, Crc(now)), c.now > c.listed);
    }
}

TEST(FolderSum, FileGoneSinceTheListingIsNotOpened)
{
    testenv::ScratchDir dir;
    ASSERT_TRUE(testenv::WriteFile(dir / "a", testenv::SeededBytes(3 * kPiece, 1)));
    ASSERT_TRUE(testenv::WriteFile(dir / "b", "kept"));
    const std::vector<tagTreeNode> nodes = List(dir.Path());
    std::filesystem::remove(dir / "a");
    const std::vector<tagFileSum> sums = foldersum::Sum(dir.Path(), nodes, kPiece);
    EXPECT_FALSE(sums.at(0).opened);
    EXPECT_TRUE(sums.at(1).opened);
    EXPECT_EQ(sums.at(1).crc, Crc("kept"));
}

}  // namespace
