// The checksum of a file read through a mapping: the same as read the ordinary way for every
// length around the page size, refused for what cannot be mapped, and a file shorter than asked
// (one cut short meanwhile) is a failed reading, not the end of the process; a fault elsewhere
// still ends it.
#include "TestEnv.h"
#include "archive/FastCrc.h"
#include "archive/tpack/MappedCrc.h"
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string Noise(size_t n)
{
    std::mt19937 rng(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

CUniqueFd OpenRead(const std::string& path) { return CUniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }

TEST(MappedCrc, SameAsReadForLengthsAroundPages)
{
    testenv::ScratchDir dir;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Also past the 8 MB the file is mapped at a time.
    for (size_t n : {size_t(1), page - 1, page, page + 1, 3 * page, (size_t(1) << 20) + 3, size_t(8) << 20,
                     (size_t(17) << 20) + 7}) {
        SCOPED_TRACE(n);
        const std::string data = Noise(n);
        ASSERT_TRUE(testenv::WriteFile(dir / "f", data));
        CUniqueFd fd = OpenRead(dir / "f");
        uint32_t crc = 0;
        ASSERT_TRUE(mappedcrc::Whole(fd.Get(), n, crc));
        EXPECT_EQ(crc, fastcrc::Update(0, data.data(), n));
        // A part of the file from its start.
        ASSERT_TRUE(mappedcrc::Whole(fd.Get(), n / 2 + 1, crc));
        EXPECT_EQ(crc, fastcrc::Update(0, data.data(), n / 2 + 1));
    }
}

TEST(MappedCrc, RefusesWhatCannotBeMapped)
{
    testenv::ScratchDir dir;
    ASSERT_TRUE(testenv::WriteFile(dir / "empty", ""));
    CUniqueFd empty = OpenRead(dir / "empty");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    CUniqueFd in(ends[0]), out(ends[1]);
    ASSERT_EQ(::write(out.Get(), "abc", 3), 3);
    struct Case
    {
        const char* what;
        int fd;
        uint64_t size;
    };
    const Case cases[] = {{"no bytes", empty.Get(), 0}, {"a pipe", in.Get(), 3}, {"no file", -1, 10}};
    for (const Case& c : cases) {
        uint32_t crc = 0x5eed;
        EXPECT_FALSE(mappedcrc::Whole(c.fd, c.size, crc)) << c.what;
        EXPECT_EQ(crc, 0x5eedu) << c.what;
    }
}

// Asking for more pages than the file has faults as a file cut short while read does, in the first
// window or a later one.
TEST(MappedCrc, FileShorterThanAskedFailsAndTheNextReadingWorks)
{
    testenv::ScratchDir dir;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    struct Case
    {
        size_t has, asked;
    };
    const Case cases[] = {{page + 10, 4 * page}, {(size_t(8) << 20) + 10, size_t(20) << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.has);
        const std::string data = Noise(c.has);
        ASSERT_TRUE(testenv::WriteFile(dir / "f", data));
        CUniqueFd fd = OpenRead(dir / "f");
        for (int round = 0; round < 2; ++round) {
            uint32_t crc = 0x5eed;
            EXPECT_FALSE(mappedcrc::Whole(fd.Get(), c.asked, crc));
            EXPECT_EQ(crc, 0x5eedu);
            ASSERT_TRUE(mappedcrc::Whole(fd.Get(), data.size(), crc));
            EXPECT_EQ(crc, fastcrc::Update(0, data.data(), data.size()));
        }
    }
}

// The fault handler taken for the mapped reading leaves other faults of the process fatal.
TEST(MappedCrcDeathTest, FaultOutsideTheReadingStillEndsTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    testenv::ScratchDir dir;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    ASSERT_TRUE(testenv::WriteFile(dir / "f", "short"));
    CUniqueFd fd = OpenRead(dir / "f");
    EXPECT_DEATH(
        {
            uint32_t crc = 0;
            mappedcrc::Whole(fd.Get(), 5, crc);
            void* map = ::mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
            if (map != MAP_FAILED) std::printf("%d\n", static_cast<const volatile char*>(map)[page]);
        },
        "");
}

}  // namespace
