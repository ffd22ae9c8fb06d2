// The reader's PBKDF2-HMAC-SHA1: known answers, and OpenSSL's own derivation over passwords around
// the hash block size, salts whose padding spills into a second block, iteration counts and lengths
// that end inside a digest.
#include "archive/tpack/Pbkdf2Sha1.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

// A refused derivation is recorded as a failure here, but the buffer is returned all the same, so
// the caller's comparison still runs.
std::vector<uint8_t> Ours(const std::string& password, const std::string& salt, unsigned iterations, size_t length)
{
    std::vector<uint8_t> out(length);
    const CPbkdf2Sha1 kdf(password);
    EXPECT_TRUE(kdf.Derive(reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), iterations, out.data(), length));
    return out;
}

// The reference answer. EVP_sha1 must stay the digest here, as it is what the reader's class is
// measured against; the call reports success as 1.
std::vector<uint8_t> OpenSsl(const std::string& password, const std::string& salt, unsigned iterations, size_t length)
{
    std::vector<uint8_t> out(length);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                                static_cast<int>(iterations), EVP_sha1(), static_cast<int>(length), out.data()),
              1);
    return out;
}

// High half of the byte first, so 0x0c becomes "0c" and the text can be compared with published
// vectors.
std::string Hex(const std::vector<uint8_t>& v)
{
    std::string s;
    for (uint8_t b : v) {
        s += "0123456789abcdef"[b >> 4];
        s += "0123456789abcdef"[b & 15];
    }
    return s;
}

// Repeatable bytes, many above 0x7F: seed 1 begins 0x12, 0x95. The factor 131 is odd, so no byte
// recurs within 256 positions, and different seeds keep password and salt apart.
std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 17 + 1) & 0xFF);
    return s;
}

TEST(Pbkdf2Sha1, KnownAnswers)
{
    struct Case { std::string password, salt; unsigned iterations; size_t length; const char* hex; };
    // A digest is 20 bytes, so 25 takes five bytes of a second one and 16 cuts the first short.
    // The last row gives its string lengths outright, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Ours(c.password, c.salt, c.iterations, c.length)), c.hex) << c.password;
}

TEST(Pbkdf2Sha1, SameAsOpenSsl)
{
    // Passwords hashed first when longer than a block (64); salts of 52 bytes and more put the block
    // index or the padding into a second block.
    const size_t passwords[] = {0, 1, 15, 63, 64, 65, 100};
    // The hash adds a 4-byte block index, a 0x80 byte and an 8-byte length to the salt: 51 + 4 + 1
    // + 8 = 64 just fits a block, 52 does not.
    const size_t salts[] = {0, 1, 16, 51, 52, 59, 60, 64, 100};
    for (size_t p : passwords)
        for (size_t s : salts)
            for (unsigned iterations : {1u, 2u, 3u, 1000u}) {
                const std::string password = Pattern(p, 1), salt = Pattern(s, 2);
                // 66 bytes are three whole digests and six bytes of a fourth, so the block index
                // has to count up to 4.
                EXPECT_EQ(Hex(Ours(password, salt, iterations, 66)), Hex(OpenSsl(password, salt, iterations, 66)))
                    << "password " << p << ", salt " << s << ", iterations " << iterations;
            }
    // Either side of one digest, exactly two, and 101, which is five digests and one byte.
    for (size_t length : {1u, 19u, 20u, 21u, 40u, 66u, 101u}) {
        const std::string password = Pattern(15, 3), salt = Pattern(16, 4);
        EXPECT_EQ(Hex(Ours(password, salt, 1000, length)), Hex(OpenSsl(password, salt, 1000, length))) << length;
    }
}

TEST(Pbkdf2Sha1, OneObjectServesManySaltsAndNoIterationsIsRefused)
{
    // The password is given once and only the salt changes; were anything of one Derive left in
    // the object, a later round would differ from OpenSSL.
    const CPbkdf2Sha1 kdf(Pattern(15, 5));
    for (int i = 0; i < 4; ++i) {
        const std::string salt = Pattern(16, 10 + i);
        std::vector<uint8_t> out(66);
        ASSERT_TRUE(kdf.Derive(reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), 1000, out.data(), out.size()));
        EXPECT_EQ(Hex(out), Hex(OpenSsl(Pattern(15, 5), salt, 1000, 66)));
    }
    uint8_t out[20];
    // Zero iterations must give false; the empty salt only needs some pointer, so the output
    // buffer serves.
    EXPECT_FALSE(kdf.Derive(out, 0, 0, out, sizeof out));
}

}  // namespace
