// The AES entry decoder on raw entries of a ZIP file made by libzip (WinZip AES-256, stored and
// deflated): any split of the raw bytes gives the same plain data, one decoder serves entry after
// entry (also after a failure), and altered, cut or wrongly keyed entries are refused.
#include "TestEnv.h"
#include "archive/tpack/AesEntryDecoder.h"
#include "archive/tpack/Pbkdf2Sha1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zip.h>

namespace {

const std::string kPassword = "aLfDEtGdxDrSCFm";

// One entry in two forms: plain is what went into the archive, raw is what the archive holds for
// it, still compressed and encrypted. SetUp fills raw after the archive is written.
struct RawEntry
{
    std::string name, plain, raw;
    int method = 0;
};

class AesEntryDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixed seed gives the same bytes on every run. At 70000 bytes the entry is longer
        // than the 65536-byte step, so that step still has to cut it.
        std::mt19937 rng(3);
        std::string random(70000, '\0');
        for (auto& c : random) c = static_cast<char>(rng());
        std::string text;
        while (text.size() < 300000) text += "line " + std::to_string(text.size()) + " of the upgrade script\n";
        entries = {{"text.txt", text, "", ZIP_CM_DEFLATE}, {"random.bin", random, "", ZIP_CM_STORE},
                   {"tiny", "abc", "", ZIP_CM_STORE}, {"empty", "", "", ZIP_CM_STORE}};
        const std::string path = dir / "a.zip";
        int err = 0;
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(za, nullptr);
        for (const auto& e : entries) {
            // The last argument 0 leaves the buffer with the caller: libzip neither copies nor
            // frees it, so the plain strings must stay unchanged until zip_close has read them.
            zip_source_t* src = zip_source_buffer(za, e.plain.data(), e.plain.size(), 0);
            const zip_int64_t i = zip_file_add(za, e.name.c_str(), src, 0);
            ASSERT_GE(i, 0);
            ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.method, 0), 0);
            ASSERT_EQ(zip_file_set_encryption(za, static_cast<zip_uint64_t>(i), ZIP_EM_AES_256, kPassword.c_str()), 0);
        }
        // Closing is what compresses, encrypts and writes the entries, so the raw bytes can only
        // be read after opening the file again.
        ASSERT_EQ(zip_close(za), 0);
        za = zip_open(path.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(za, nullptr);
        for (zip_uint64_t i = 0; i < entries.size(); ++i) {
            zip_stat_t st;
            ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
            // ZIP_FL_ENCRYPTED reads the bytes as they lie in the file, neither deciphered nor
            // inflated, so no password is set for reading. comp_size counts the salt, password
            // check and authentication code too: 31 bytes for the 3 bytes of "tiny".
            zip_file_t* f = zip_fopen_index(za, i, ZIP_FL_ENCRYPTED);
            ASSERT_NE(f, nullptr);
            entries[i].raw.resize(st.comp_size);
            ASSERT_EQ(zip_fread(f, entries[i].raw.data(), st.comp_size), static_cast<zip_int64_t>(st.comp_size));
            zip_fclose(f);
        }
        zip_discard(za);
    }

    // Decodes raw in pieces of step bytes; the plain data, or "!" and the error.
    static std::string Decode(CAesEntryDecoder& dec, const CPbkdf2Sha1& kdf, const RawEntry& e, const std::string& raw,
                              size_t step)
    {
        std::string out;
        const CAesEntryDecoder::Sink sink = [&](const char* p, size_t n) {
            out.append(p, n);
            return true;
        };
        // Begin gets this callback and no data, so the salt reaches it only from the bytes fed
        // later. The inner out is the key buffer and hides the string of the same name. kdf is
        // held by reference and must outlive the decoding.
        const auto keys = [&kdf](const uint8_t* salt, uint8_t* out) { return CAesEntryDecoder::DeriveKeys(kdf, salt, out); };
        if (!dec.Begin(keys, e.method)) return "!" + dec.GetLastError();
        for (size_t at = 0; at < raw.size(); at += step)
            if (!dec.Feed(reinterpret_cast<const uint8_t*>(raw.data()) + at, std::min(step, raw.size() - at), sink))
                return "!" + dec.GetLastError();
        // Feed is not told how long the entry is, so only Finish can tell that the input has ended
        // too early. Plain data already collected is dropped on any failure, leaving just the
        // error.
        if (!dec.Finish(sink)) return "!" + dec.GetLastError();
        return out;
    }

    testenv::ScratchDir dir;
    std::vector<RawEntry> entries;
};

TEST_F(AesEntryDecoderTest, AnySplitGivesThePlainData)
{
    const CPbkdf2Sha1 kdf(kPassword);
    CAesEntryDecoder dec;
    // The steps put cuts at awkward places: 17 ends a piece between the two bytes of the password
    // check that follow the 16-byte salt, 9 to 11 lie around the 10-byte authentication code, and
    // 1000000 passes each entry in one call. The same decoder runs through all of them, so state
    // kept from one entry would spoil the next.
    for (size_t step : {1u, 9u, 10u, 11u, 17u, 4097u, 65536u, 1000000u})
        for (const auto& e : entries) {
            if (step == 1 && e.raw.size() > 20000) continue;  // byte by byte only where it is quick
            EXPECT_EQ(Decode(dec, kdf, e, e.raw, step), e.plain) << e.name << " in pieces of " << step;
        }
}

TEST_F(AesEntryDecoderTest, AlteredCutOrWronglyKeyedEntriesAreRefused)
{
    const CPbkdf2Sha1 kdf(kPassword), other("aLfDEtGdxDrSCFn");
    CAesEntryDecoder dec;
    for (const auto& e : entries) {
        // Salt, password check, data (when there is any) and authentication code.
        std::vector<size_t> flips = {0, 17, e.raw.size() - 1};
        // An entry has 28 bytes around its data: 16 of salt, 2 of check, 10 of code. For "tiny"
        // with 31 bytes this gives 18 + 3 / 2 = 19, the middle data byte; "empty" has exactly 28
        // and nothing to alter.
        if (e.raw.size() > 28) flips.push_back(18 + (e.raw.size() - 28) / 2);
        for (size_t at : flips) {
            std::string bad = e.raw;
            bad[at] = static_cast<char>(bad[at] ^ 0x40);
            EXPECT_EQ(Decode(dec, kdf, e, bad, 4096).substr(0, 1), "!") << e.name << " byte " << at;
        }
        EXPECT_EQ(Decode(dec, kdf, e, e.raw.substr(0, e.raw.size() - 1), 4096).substr(0, 1), "!") << e.name;
        // Fifteen bytes are one short of the salt, so no keys can be derived and the exact error
        // is known.
        EXPECT_EQ(Decode(dec, kdf, e, e.raw.substr(0, 15), 4096), "!Damaged member: too short") << e.name;
        // A failure leaves nothing behind for the next entry.
        EXPECT_EQ(Decode(dec, kdf, e, e.raw, 4096), e.plain) << e.name;
    }
    // The other password differs only in its last character. The decoder reports this apart from
    // damage, and the flag must clear once the next entry is decoded with the right key.
    const std::string wrong = Decode(dec, other, entries[0], entries[0].raw, 4096);
    EXPECT_EQ(wrong, "!Wrong archive key");
    EXPECT_TRUE(dec.WrongPassword());
    EXPECT_EQ(Decode(dec, kdf, entries[0], entries[0].raw, 4096), entries[0].plain);
    EXPECT_FALSE(dec.WrongPassword());
    CAesEntryDecoder fresh;
    RawEntry bzip = entries[0];
    bzip.method = 12;
    EXPECT_EQ(Decode(fresh, kdf, bzip, bzip.raw, 4096), "!Unsupported compression method");
    // After the refused method the decoder must not accept data either, even though the bytes
    // themselves are a good entry.
    EXPECT_FALSE(fresh.Feed(reinterpret_cast<const uint8_t*>(bzip.raw.data()), 4, {}));
}

// Authenticating a stored entry without deciphering it: the same answers as decoding it, its
// length counted, nothing handed to the sink.
TEST_F(AesEntryDecoderTest, StoredEntriesAuthenticateWithoutDeciphering)
{
    const CPbkdf2Sha1 kdf(kPassword);
    CAesEntryDecoder dec;
    const auto keys = [&kdf](const uint8_t* salt, uint8_t* out) { return CAesEntryDecoder::DeriveKeys(kdf, salt, out); };
    bool handed = false;
    // The assignment both records the call and returns true, so a wrongly called sink would not
    // stop the decoder and hide the rest of the run.
    const CAesEntryDecoder::Sink sink = [&](const char*, size_t) { return handed = true; };
    auto authenticate = [&](const RawEntry& e, const std::string& raw, size_t step) {
        // The false asks for authentication only; Decode leaves this argument out and gets the
        // plain data.
        if (!dec.Begin(keys, e.method, false)) return false;
        for (size_t at = 0; at < raw.size(); at += step)
            if (!dec.Feed(reinterpret_cast<const uint8_t*>(raw.data()) + at, std::min(step, raw.size() - at), sink))
                return false;
        return dec.Finish(sink);
    };
    for (const auto& e : entries) {
        if (e.method != ZIP_CM_STORE) {
            EXPECT_FALSE(authenticate(e, e.raw, 4096)) << e.name;
            EXPECT_EQ(dec.GetLastError(), "A compressed member must be deciphered");
            continue;
        }
        for (size_t step : {1u, 11u, 65536u}) {
            EXPECT_TRUE(authenticate(e, e.raw, step)) << e.name << " in pieces of " << step << ": " << dec.GetLastError();
            // Since the sink receives nothing, this count is the only evidence of the data length.
            // It leaves out the 28 bytes around the data, so "empty" must give 0.
            EXPECT_EQ(dec.DataBytes(), e.plain.size()) << e.name;
        }
        // Half the size falls into the data of random.bin (70028 / 2 = 35014), but on the last
        // salt byte of "tiny" (31 / 2 = 15).
        for (size_t at : {size_t(0), size_t(17), e.raw.size() / 2, e.raw.size() - 1}) {
            std::string bad = e.raw;
            bad[at] = static_cast<char>(bad[at] ^ 0x40);
            EXPECT_FALSE(authenticate(e, bad, 4096)) << e.name << " byte " << at;
        }
        EXPECT_FALSE(authenticate(e, e.raw.substr(0, e.raw.size() - 1), 4096)) << e.name;
        // The next entry is deciphered again.
        EXPECT_EQ(Decode(dec, kdf, e, e.raw, 4096), e.plain) << e.name;
    }
    // The flag is never reset, so one check covers every authentication above. Decode has a sink
    // of its own and does not touch it.
    EXPECT_FALSE(handed);
}

}  // namespace
