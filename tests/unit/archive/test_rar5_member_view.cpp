// Members read in place: every byte through the view is the member's, at any offset and length,
// enciphered or not; a member whose checksum fails gives no view at all.
#include "TestEnv.h"

#include "archive/rar5/Rar5MemberView.h"
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <thread>
#include <unistd.h>

using namespace testenv;

namespace {

// Writes a single member m.bin into an archive, opens a view on it through the reader and compares
// what the view shows with the content it was made from. The size cases go through reads at chosen
// and random offsets, the checksum on several thread counts, twins read in parallel, and reads
// after the reader is closed. The other tests damage or shorten the archive file on disk, or ask
// with a wrong key or index, and look at the result code, the error text and whether a view was
// handed out.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";
// Offsets and sizes are given in terms of the view's window, so the cases still fall on its edges
// if kWindow changes.
constexpr size_t kWin = CRar5MemberView::kWindow;

std::string Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Archives content as "m.bin" (enciphered when key is given) and opens it.
void MakeArchive(const ScratchDir& dir, const std::string& content, const char* key, CRar5Reader& r)
{
    ASSERT_TRUE(WriteFile(dir / "m.bin", content));
    CRar5Writer w;
    w.SetKdfLg2(4);
    ASSERT_EQ(w.AddFiles(dir / "a.rar", {dir / "m.bin"}, key), kRar5Ok) << w.GetLastError();
    ASSERT_EQ(r.Open(dir / "a.rar"), kRar5Ok) << r.GetLastError();
}

// Changes one byte in place, leaving the file's length alone. XOR with 1 alters the byte whatever
// its value was. A failed ASSERT leaves only this helper, not the test that called it.
void FlipByte(const std::string& path, uint64_t offset)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    char c = 0;
    ASSERT_EQ(::pread(fd, &c, 1, static_cast<off_t>(offset)), 1);
    c = static_cast<char>(c ^ 0x01);
    ASSERT_EQ(::pwrite(fd, &c, 1, static_cast<off_t>(offset)), 1);
    ::close(fd);
}

struct SizeCase
{
    size_t size;
    bool enciphered;
};

class MemberViewSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MemberViewSizes, EveryReadShowsTheMembersBytes)
{
    const SizeCase c = GetParam();
    ScratchDir dir;
    // The size is also the seed, so each case has the same content on every run.
    const std::string content = Noise(c.size, static_cast<unsigned>(c.size));
    CRar5Reader r;
    MakeArchive(dir, content, c.enciphered ? kKey : nullptr, r);
    std::unique_ptr<CRar5MemberView> view;
    ASSERT_EQ(r.OpenView(0, kKey, view), kRar5Ok) << r.GetLastError();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->Size(), content.size());

    // Reads that start and end on and off cipher blocks and windows, backwards and forwards.
    std::vector<std::pair<uint64_t, size_t>> reads = {{0, content.size()}};
    for (const uint64_t at : {uint64_t(0), uint64_t(1), uint64_t(15), uint64_t(16), uint64_t(17), kWin - 17,
                              kWin - 1, uint64_t(kWin), kWin + 1, 3 * kWin - 5}) {
        for (const size_t n : {size_t(1), size_t(15), size_t(16), size_t(33), kWin, kWin + 17}) {
            // Keeps only ranges inside the member: with 17 bytes, 1+16 ends exactly at the end and
            // stays, 15+15 is dropped.
            if (at + n <= content.size()) reads.push_back({at, n});
        }
    }
    if (!content.empty()) reads.push_back({content.size() - 1, 1});
    std::mt19937 rng(7);
    for (int i = 0; i < 40 && !content.empty(); ++i) {
        const uint64_t at = rng() % content.size();
        // The length runs from 1 to the bytes left, at most 3 * kWin. With 17 bytes and at = 15,
        // rng() % 2 gives 0 or 1, so n is 1 or 2 and the read ends at 17 at the latest.
        reads.push_back({at, static_cast<size_t>(rng() % (content.size() - at) % (3 * kWin) + 1)});
    }
    for (const auto& [at, n] : reads) {
        std::string got(n, '\0');
        ASSERT_TRUE(view->ReadAt(at, got.data(), n)) << at << "+" << n << ": " << view->GetLastError();
        ASSERT_TRUE(got == content.substr(at, n)) << "bytes differ at " << at << "+" << n;
    }
    char one = 0;
    // Reading past the end is a failure, not a short read, even when the range starts inside the
    // member. A read of no bytes exactly at the end succeeds. Size 1 is left out of the middle
    // case because size / 2 is 0 there and the range would fit.
    EXPECT_FALSE(view->ReadAt(content.size(), &one, 1));
    std::string all(content.size(), '\0');
    if (content.size() > 1) { EXPECT_FALSE(view->ReadAt(content.size() / 2, all.data(), content.size())); }
    EXPECT_TRUE(view->ReadAt(content.size(), &one, 0));

    // The view's checksum is the member's, whether one thread reads it or several.
    for (const unsigned threads : {1u, 2u, 4u}) {
        uint32_t crc = 0;
        ASSERT_TRUE(view->Crc32(crc, threads));
        // Only a plain member's header holds the bare CRC. With a key the writer stores a checksum
        // tweaked by it, which would not equal the one computed here.
        if (!c.enciphered) {
            EXPECT_EQ(crc, r.GetEntries()[0].dataCrc) << threads;
        }
    }
    // Twins show the same bytes, read on threads of their own while the view itself is read.
    {
        std::vector<std::unique_ptr<CReadView>> twins;
        for (int i = 0; i < 2; ++i) {
            twins.push_back(view->Twin());
            ASSERT_TRUE(twins.back());
        }
        std::vector<std::string> got(3, std::string(content.size(), '\0'));
        // One char per reader rather than vector<bool>, whose packed bits would make the threads
        // write to the same memory.
        std::vector<char> ok(3, 0);
        auto readAll = [&](CReadView& v, size_t i, size_t step) {
            bool all = true;
            for (size_t at = 0; all && at < content.size(); at += step)
                all = v.ReadAt(at, got[i].data() + at, std::min(step, content.size() - at));
            ok[i] = all;
        };
        // The three readers step by different amounts, 65536, kWin + 17 and 4101, so at any moment
        // they stand in different windows. A position or buffer shared between twins would mix up
        // their bytes.
        std::thread a(readAll, std::ref(*twins[0]), 0, size_t(65536));
        std::thread b(readAll, std::ref(*twins[1]), 1, kWin + 17);
        readAll(*view, 2, 4096 + 5);
        a.join();
        b.join();
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_TRUE(ok[i]) << i;
            EXPECT_TRUE(got[i] == content) << "twin " << i << " differs";
        }
    }
    // It outlives the reader that made it.
    r.Close();
    if (!content.empty()) {
        std::string got(content.size(), '\0');
        ASSERT_TRUE(view->ReadAt(0, got.data(), got.size()));
        EXPECT_TRUE(got == content);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemberViewSizes,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true}, SizeCase{15, true},
                                           SizeCase{16, true}, SizeCase{17, false}, SizeCase{kWin - 1, true},
                                           SizeCase{kWin, true}, SizeCase{kWin + 1, false},
                                           SizeCase{3 * kWin + 5, true}, SizeCase{3 * kWin + 5, false},
                                           // large enough for the check to split it among threads
                                           SizeCase{20 * kWin + 7, true}));

// A changed byte anywhere, in any thread's part of the check, refuses the view.
TEST(MemberView, DamagedMemberGivesNoView)
{
    ScratchDir dir;
    const std::string content = Noise(20 * kWin + 7, 3);
    // Taken from a reader that is gone before the file is rewritten below.
    uint64_t dataOffset = 0, packed = 0;
    {
        CRar5Reader r;
        MakeArchive(dir, content, kKey, r);
        dataOffset = r.GetEntries()[0].dataOffset;
        packed = r.GetEntries()[0].packedSize;
    }
    const std::string arc = dir / "a.rar";
    const std::string good = ReadFile(arc);
    // The first byte, both sides of window edges, the middle, and the last two cipher blocks. The
    // final byte stands where padding is, but a changed cipher byte garbles its whole block,
    // member bytes included.
    for (const uint64_t at : {uint64_t(0), uint64_t(kWin - 1), uint64_t(5 * kWin), uint64_t(10 * kWin + 3),
                              uint64_t(16 * kWin), packed - 20, packed - 1}) {
        // Starts again from the sound archive, so that only one byte is wrong in each round.
        ASSERT_TRUE(WriteFile(arc, good));
        FlipByte(arc, dataOffset + at);
        CRar5Reader r;
        ASSERT_EQ(r.Open(arc), kRar5Ok);
        std::unique_ptr<CRar5MemberView> view;
        EXPECT_EQ(r.OpenView(0, kKey, view), kRar5ErrChecksum) << at;
        EXPECT_STREQ(r.GetLastError(), "Checksum error in m.bin") << at;
        EXPECT_FALSE(view) << at;
        EXPECT_EQ(r.TestMember(0, kKey), kRar5ErrChecksum) << at;
    }
}

TEST(MemberView, RefusedLikeAnExtraction)
{
    ScratchDir dir;
    CRar5Reader r;
    MakeArchive(dir, "plain text", kKey, r);
    std::unique_ptr<CRar5MemberView> view;
    EXPECT_EQ(r.OpenView(0, "wrong", view), kRar5ErrWrongKey);
    EXPECT_STREQ(r.GetLastError(), "Wrong key for m.bin");
    EXPECT_EQ(r.OpenView(0, nullptr, view), kRar5ErrNoKey);
    // The archive has one member, so index 1 is out of range. After Close even index 0 is.
    EXPECT_EQ(r.OpenView(1, kKey, view), kRar5ErrGeneral);
    EXPECT_FALSE(view);
    r.Close();
    EXPECT_EQ(r.OpenView(0, kKey, view), kRar5ErrGeneral);
}

// Cut short after it was opened: the view fails its reads instead of showing other bytes.
TEST(MemberView, ArchiveCutShortFailsTheRead)
{
    ScratchDir dir;
    const std::string content = Noise(4 * kWin, 9);
    CRar5Reader r;
    MakeArchive(dir, content, kKey, r);
    std::unique_ptr<CRar5MemberView> view;
    ASSERT_EQ(r.OpenView(0, kKey, view), kRar5Ok);
    // Leaves the first window of packed data. The read at 0 still succeeds, the one at 2 * kWin
    // lies wholly behind the cut, and the checksum needs the missing part too.
    ASSERT_EQ(::truncate((dir / "a.rar").c_str(), static_cast<off_t>(r.GetEntries()[0].dataOffset + kWin)), 0);
    std::string got(kWin, '\0');
    EXPECT_TRUE(view->ReadAt(0, got.data(), 100));
    EXPECT_FALSE(view->ReadAt(2 * kWin, got.data(), got.size()));
    EXPECT_EQ(view->GetLastError(), "Read error in archive");
    uint32_t crc = 0;
    EXPECT_FALSE(view->Crc32(crc, 4));
}

}  // namespace
