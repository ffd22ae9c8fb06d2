// The pipe between an entry's producer and the FTP transfer: every byte in order through a ring
// smaller than the data, the last byte only after a good finish, and either side able to stop.
#include "links/FtpUploadStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + i / 7);
    return s;
}

TEST(FtpUploadStream, BytesArriveInOrderThroughASmallerRing)
{
    const std::string data = Pattern(3 * CFtpUploadStream::kCapacity + 12345);
    CFtpUploadStream stream(data.size());
    std::thread producer([&] {
        for (size_t at = 0; at < data.size(); at += 70000)
            ASSERT_TRUE(stream.Write(data.data() + at, std::min<size_t>(70000, data.size() - at)));
        stream.Finish(true);
    });
    std::string got;
    char buf[16384];
    for (size_t n; (n = stream.Read(buf, sizeof buf)) != 0;) {
        ASSERT_NE(n, CFtpUploadStream::kFailed);
        got.append(buf, n);
    }
    producer.join();
    EXPECT_EQ(got, data);
}

// Each case: what the producer writes of a 10-byte upload, how it ends, and what the reader gets
// once it has read the first nine bytes.
struct EndCase
{
    const char* name;
    const char* data;
    bool ok;
    size_t lastRead;
};

class FtpUploadStreamEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(FtpUploadStreamEnd, LastByteWaitsForTheVerdict)
{
    const EndCase& c = GetParam();
    CFtpUploadStream stream(10);
    ASSERT_TRUE(stream.Write(c.data, std::strlen(c.data)));
    char buf[32];
    // Nine bytes at once; the tenth would make the file whole before the producer said so.
    ASSERT_EQ(stream.Read(buf, sizeof buf), 9u);
    std::thread producer([&] { stream.Finish(c.ok); });
    EXPECT_EQ(stream.Read(buf, sizeof buf), c.lastRead);
    producer.join();
}

INSTANTIATE_TEST_SUITE_P(Cases, FtpUploadStreamEnd,
                         ::testing::Values(EndCase{"good", "0123456789", true, 1u},
                                           EndCase{"failed", "0123456789", false, CFtpUploadStream::kFailed},
                                           // A producer that says "done" early must not end a short file.
                                           EndCase{"short", "012345678", true, CFtpUploadStream::kFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtpUploadStream, BytesBeyondTheAnnouncedSizeBreakTheTransferOff)
{
    CFtpUploadStream stream(4);
    ASSERT_TRUE(stream.Write("abc", 3));
    EXPECT_FALSE(stream.Write("de", 2));
    char buf[8];
    EXPECT_EQ(stream.Read(buf, sizeof buf), CFtpUploadStream::kFailed);
}

TEST(FtpUploadStream, AbandonedTransferReleasesAWaitingProducer)
{
    const std::string data = Pattern(2 * CFtpUploadStream::kCapacity);
    CFtpUploadStream stream(data.size());
    bool written = true;
    std::thread producer([&] { written = stream.Write(data.data(), data.size()); });
    char buf[100];
    ASSERT_EQ(stream.Read(buf, sizeof buf), sizeof buf);
    stream.Abandon();
    producer.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(stream.Write("x", 1));
}

TEST(FtpUploadStream, EmptyEntryEndsAtOnceWhenFinished)
{
    CFtpUploadStream stream(0);
    stream.Finish(true);
    char buf[8];
    EXPECT_EQ(stream.Read(buf, sizeof buf), 0u);
}

// Bytes held whole are read in place in the reader's pieces, whatever their size, and nothing
// more can be written behind them.
TEST(FtpUploadStream, HeldBytesAreReadInPlaceToTheirEnd)
{
    const size_t sizes[] = {0, 1, 16384, 3 * CFtpUploadStream::kCapacity + 7};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = Pattern(size);
        CFtpUploadStream stream(data.data(), data.size());
        EXPECT_EQ(stream.Size(), size);
        EXPECT_FALSE(stream.Write("x", 1));
        std::string got;
        char buf[10000];
        for (size_t n; (n = stream.Read(buf, sizeof buf)) != 0;) {
            ASSERT_NE(n, CFtpUploadStream::kFailed);
            got.append(buf, n);
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(stream.Read(buf, sizeof buf), 0u);
    }
}

} // namespace
