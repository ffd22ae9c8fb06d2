#pragma once
// The login's cryptography: the key kept for a password, the proofs of the challenge and response,
// and the sealing of a new key (HMAC-SHA256). No password or key ever leaves this in clear.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CNeciKey
{
public:
    using Digest = std::array<uint8_t, 32>;
    using Nonce = std::array<uint8_t, 16>;

    // K = SHA-256("RVNC-key" | password).
    static Digest FromPassword(const std::string& password);
    // Proofs of the program and of the converter for one challenge.
    static Digest LoginProof(const Digest& key, uint32_t session, const Nonce& cn, const Nonce& pn);
    static Digest ConverterProof(const Digest& key, uint32_t session, const Nonce& pn, const Nonce& cn);
    // The new key sealed for this login, and its tag.
    static Digest Seal(const Digest& key, uint32_t session, const Nonce& cn, const Nonce& pn, const Digest& newKey);
    static Digest SealTag(const Digest& key, uint32_t session, const Digest& sealed);
    // Random bytes from the system; false when none could be had.
    static bool Random(uint8_t* out, size_t size);
    // Equality that takes the same time whatever differs.
    static bool Equal(const Digest& a, const Digest& b);
    static void Wipe(Digest& d);
};
