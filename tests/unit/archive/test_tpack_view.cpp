// Inner archives read in place through a view: the same entries and bytes as from a file, and a view
// that fails part way fails the open or the entry with a text, never with other bytes.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/ReadView.h"
#include "archive/tpack/TPack.h"
#include "archive/tpack/TPackReader.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using archivekit::KeyTable;

namespace {

// Bytes in memory; a read that takes in byte failAt fails.
class MemoryView : public CReadView
{
public:
    // The default failAt lies beyond the end of the bytes, so a view built without it fails only
    // on reads past the end.
    explicit MemoryView(std::string bytes, uint64_t failAt = UINT64_MAX)
        : m_bytes(std::move(bytes)), m_failAt(failAt) {}
    uint64_t Size() const override { return m_bytes.size(); }
    bool ReadAt(uint64_t offset, void* buf, size_t n) override
    {
        // The range is half open: with failAt 100, a read of 10 bytes at 90 covers 90 to 99 and
        // succeeds, while 11 bytes fail. A refused read leaves buf untouched, so there are no
        // partial reads.
        if (offset + n > m_bytes.size() || (offset <= m_failAt && m_failAt < offset + n)) return false;
        std::memcpy(buf, m_bytes.data() + offset, n);
        return true;
    }
    const std::string& GetLastError() const override { return m_error; }

private:
    std::string m_bytes;
    uint64_t m_failAt;
    // Fixed text, returned even when no read has failed; it means something only after ReadAt
    // gives false.
    std::string m_error = "Read error in archive";
};

// Folders are keyed with a trailing backslash, so comparing two maps checks them too and tells
// them from empty files. Failures are EXPECTs because a fatal ASSERT cannot be used in a function
// that returns a value.
std::map<std::string, std::string> ReadAll(CTPackReader& r)
{
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < r.Entries().size(); ++i) {
        const auto& e = r.Entries()[i];
        if (e.isDir) {
            out[e.name + "\\"] = "";
            continue;
        }
        std::string data(e.size, '\0');
        uint64_t got = 0;
        EXPECT_TRUE(r.ReadToMemory(static_cast<int>(i), data.data(), data.size(), got)) << e.name << ": " << r.GetLastError();
        out[e.name] = data.substr(0, got);
    }
    return out;
}

class TPackViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Does not deflate: the archive is larger than the end that is read to find its directory.
        std::mt19937 rng(5);
        std::string noise(300000, '\0');
        for (auto& c : noise) c = static_cast<char>(rng());
        archivekit::WriteTree(src.Path(), {{"upgrade.ini", "[Upgrade]\nadapter=kx16\n"},
                                           {"Main Files/a.txt", "alpha"},
                                           {"Main Files/noise.bin", noise},
                                           {"Main Files/empty/", ""},
                                           {"web/index.htm", std::string(100000, 'w')}});
        ASSERT_EQ(TPack_CreateArchive(src.Path().c_str(), (work / "in.bin").c_str(), KeyTable().c_str()), 1);
        bytes = testenv::ReadFile(work / "in.bin");
    }
    testenv::ScratchDir src, work;
    std::string bytes;
};

TEST_F(TPackViewTest, SameEntriesAndBytesAsFromTheFile)
{
    CTPackReader fromFile, fromView;
    ASSERT_TRUE(fromFile.Open(work / "in.bin", KeyTable())) << fromFile.GetLastError();
    ASSERT_TRUE(fromView.Open(std::make_unique<MemoryView>(bytes), KeyTable())) << fromView.GetLastError();
    const auto expected = ReadAll(fromFile);
    EXPECT_EQ(ReadAll(fromView), expected);
    // Four files and three folders: Main Files, the empty one inside it, and web.
    EXPECT_EQ(expected.size(), 7u);
    ASSERT_EQ(fromView.ExtractTo(fromView.Find("Main Files\\noise.bin"), work / "noise.bin"), true);
    EXPECT_EQ(testenv::ReadFile(work / "noise.bin"), testenv::ReadFile(src / "Main Files/noise.bin"));

    // Through the library's one archive too.
    ASSERT_EQ(TPack_LoadArchiveView(std::make_unique<MemoryView>(bytes), KeyTable().c_str()), 1);
    int count = 0;
    // 300000 bytes of noise plus the 5 of "alpha"; the empty folder adds nothing to the count of
    // 2.
    EXPECT_EQ(TPack_GetArchPartSize("Main Files", &count), 300005u);
    EXPECT_EQ(count, 2);
    TPack_UnloadArchive();
    // A null view and a wrong key are both refused with 0 rather than a crash or an open archive.
    EXPECT_EQ(TPack_LoadArchiveView(nullptr, KeyTable().c_str()), 0);
    EXPECT_EQ(TPack_LoadArchiveView(std::make_unique<MemoryView>(bytes), "not the key"), 0);
    TPack_UnloadArchive();
}

TEST_F(TPackViewTest, FailingViewFailsWithATextNeverWithOtherBytes)
{
    const auto expected = [&] {
        CTPackReader r;
        EXPECT_TRUE(r.Open(work / "in.bin", KeyTable()));
        return ReadAll(r);
    }();
    int openFailures = 0, readFailures = 0;
    // The step is more than a 23rd of the size, so at most 23 positions spread over the whole
    // archive are tried; the added 1 also keeps the step from being zero.
    for (uint64_t failAt = 0; failAt < bytes.size(); failAt += bytes.size() / 23 + 1) {
        CTPackReader r;
        if (!r.Open(std::make_unique<MemoryView>(bytes, failAt), KeyTable())) {
            EXPECT_FALSE(r.GetLastError().empty()) << failAt;
            EXPECT_FALSE(r.IsOpen());
            ++openFailures;
            continue;
        }
        for (size_t i = 0; i < r.Entries().size(); ++i) {
            const auto& e = r.Entries()[i];
            if (e.isDir) continue;
            std::string data(e.size, '\0');
            uint64_t got = 0;
            // Success is allowed here, since the failing byte may belong to another entry, but
            // then the bytes must match those read from the file.
            if (r.ReadToMemory(static_cast<int>(i), data.data(), data.size(), got)) {
                EXPECT_EQ(data.substr(0, got), expected.at(e.name)) << e.name << " at " << failAt;
            } else {
                // The text has to name the entry, so a caller can tell which one could not be
                // read.
                EXPECT_NE(r.GetLastError().find(e.name), std::string::npos) << r.GetLastError();
                ++readFailures;
            }
        }
    }
    // Both kinds of failure must have occurred, or the checks in the loop could pass without ever
    // having run.
    EXPECT_GT(openFailures, 0);
    EXPECT_GT(readFailures, 0);
}

}  // namespace
