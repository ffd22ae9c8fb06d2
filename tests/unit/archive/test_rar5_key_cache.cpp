// The process's cache of derived RAR 5 keys: the same archive opened again derives nothing, and a
// key is only handed on for the same count, salt and password.
#include "TestEnv.h"

#include "archive/rar5/Rar5KeyCache.h"
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <gtest/gtest.h>

#include <string>

using namespace testenv;

namespace {

// Lets two readers open one archive in turn and counts the key derivations of each: the first has
// to derive, the second takes the keys from the process-wide cache unless its password differs.
// That cache is emptied before the archive is written, so the counts don't depend on earlier
// tests. The eviction test works on a cache object of its own instead.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

std::string WriteArchive(const ScratchDir& dir, int kdfLg2)
{
    const std::string a = dir / "a.txt", b = dir / "b.txt", arc = dir / "k.rar";
    WriteFile(a, "first member");
    WriteFile(b, "second member");
    CRar5Writer w;
    w.SetKdfLg2(kdfLg2);
    EXPECT_EQ(w.AddFiles(arc, {a, b}, kKey), kRar5Ok);
    return arc;
}

// Each case: the password of the second reader and whether it derives again.
struct SecondOpen
{
    const char* name;
    const char* password;
    int result;
    int derivations;
};

class Rar5KeyCacheCase : public ::testing::TestWithParam<SecondOpen>
{
};

TEST_P(Rar5KeyCacheCase, SecondReaderOfTheArchive)
{
    CRar5KeyCache::Process().Clear();
    ScratchDir dir, out1, out2;
    const std::string arc = WriteArchive(dir, 12);
    {
        CRar5Reader first;
        ASSERT_EQ(first.Open(arc), kRar5Ok);
        ASSERT_EQ(first.ExtractAll(out1.Path(), kKey), kRar5Ok);
        // One derivation covers both members. It also shows that the writer, which ran after the
        // Clear, left nothing in the cache for readers.
        EXPECT_EQ(first.KeyDerivations(), 1);
    }
    CRar5Reader second;
    ASSERT_EQ(second.Open(arc), kRar5Ok);
    EXPECT_EQ(second.ExtractAll(out2.Path(), GetParam().password), GetParam().result);
    EXPECT_EQ(second.KeyDerivations(), GetParam().derivations);
    if (GetParam().result == kRar5Ok) { EXPECT_EQ(ReadFile(out2 / "b.txt"), "second member"); }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rar5KeyCacheCase,
                         ::testing::Values(SecondOpen{"same_password", kKey, kRar5Ok, 0},
                                           SecondOpen{"other_password", "aXqSRcSPsoTdeEy", kRar5ErrWrongKey, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rar5KeyCache, OldestEntryGoesWhenFull)
{
    CRar5KeyCache cache;
    uint8_t keys[CRar5KeyCache::kKeyBytes] = {};
    // The bound is inclusive, so one entry more than kMaxEntries goes in and exactly one, id0, has
    // to make room.
    for (size_t i = 0; i <= CRar5KeyCache::kMaxEntries; ++i) {
        keys[0] = static_cast<uint8_t>(i);
        cache.Store("id" + std::to_string(i), keys);
    }
    EXPECT_FALSE(cache.Find("id0", keys));
    // Find overwrites keys, which still holds the last index stored, so the 1 can only have come
    // from the entry.
    ASSERT_TRUE(cache.Find("id1", keys));
    EXPECT_EQ(keys[0], 1);
    ASSERT_TRUE(cache.Find("id8", keys));
    EXPECT_EQ(keys[0], 8);
}

} // namespace
