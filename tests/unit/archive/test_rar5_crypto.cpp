// The RAR 5 key derivation against OpenSSL's own PBKDF2-HMAC-SHA256: the AES key after 2^lg2
// iterations, the checksum key 16 further and the password check (folded to 8 bytes) 32 further,
// for passwords shorter than, as long as and longer than the hash's block.
#include "archive/rar5/Rar5Crypto.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// OpenSSL's PBKDF2-HMAC-SHA256 of 32 bytes with the given iterations.
std::string Reference(const std::string& password, const uint8_t* salt, int iterations)
{
    unsigned char out[32];
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, 16, iterations,
                                EVP_sha256(), sizeof out, out),
              1);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

TEST(Rar5Crypto, DeriveKeysMatchesOpenSslPbkdf2)
{
    struct Case
    {
        size_t passwordLength;
        int lg2;
    } const cases[] = {{0, 0}, {1, 1}, {15, 4}, {15, 15}, {64, 5}, {65, 3}, {200, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("password of " + std::to_string(c.passwordLength) + ", lg2 " + std::to_string(c.lg2));
        std::string password;
        for (size_t i = 0; i < c.passwordLength; ++i) password += static_cast<char>('!' + (i * 7) % 90);
        uint8_t salt[16];
        for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(0xA0 + i * 3 + c.lg2);
        uint8_t key[32], hashKey[32], check[8];
        ASSERT_TRUE(rar5::DeriveKeys(password.data(), password.size(), salt, c.lg2, key, hashKey, check));
        const int count = 1 << c.lg2;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 32), Reference(password, salt, count));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(hashKey), 32), Reference(password, salt, count + 16));
        const std::string last = Reference(password, salt, count + 32);
        uint8_t folded[8] = {};
        for (int i = 0; i < 32; ++i) folded[i % 8] ^= static_cast<uint8_t>(last[i]);
        EXPECT_EQ(std::memcmp(check, folded, 8), 0);
    }
    uint8_t salt[16] = {}, key[32], hashKey[32], check[8];
    EXPECT_FALSE(rar5::DeriveKeys("x", 1, salt, 31, key, hashKey, check));
    EXPECT_FALSE(rar5::DeriveKeys("x", 1, salt, -1, key, hashKey, check));
}

}  // namespace
