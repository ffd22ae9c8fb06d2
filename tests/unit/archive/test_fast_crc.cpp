// The fast checksum gives zlib's CRC-32 for every length and however the data is cut into calls.
#include "archive/FastCrc.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

TEST(FastCrc, SameAsZlibForAnyLengthAndAnySplit)
{
    std::mt19937 gen(7);
    std::vector<unsigned char> data(1 << 20);
    for (auto& b : data) b = static_cast<unsigned char>(gen());
    struct Case { size_t length, cut; };
    const Case cases[] = {
        {0, 0}, {1, 0}, {1, 1}, {15, 7}, {16, 16}, {63, 1}, {64, 32}, {65, 64}, {4095, 2048},
        {65536, 3}, {65537, 65536}, {size_t(1) << 20, 12345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " cut at " << c.cut);
        const auto zlib = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(c.length)));
        EXPECT_EQ(fastcrc::Update(0, data.data(), c.length), zlib);
        const uint32_t first = fastcrc::Update(0, data.data(), c.cut);
        EXPECT_EQ(fastcrc::Update(first, data.data() + c.cut, c.length - c.cut), zlib);
    }
    // An empty piece leaves a running checksum as it is.
    EXPECT_EQ(fastcrc::Update(0x12345678u, data.data(), 0), 0x12345678u);
    EXPECT_EQ(fastcrc::Update(0x12345678u, nullptr, 0), 0x12345678u);
}

}  // namespace
