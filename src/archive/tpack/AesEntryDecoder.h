#pragma once
// Decodes the raw data of one WinZip AES-256 ZIP entry (salt, password check, AES-CTR data,
// authentication code) and inflates it, one buffer at a time. The authentication code is checked
// here rather than trusted to libzip, which can deliver altered data of small entries unnoticed.
// One decoder serves many entries in turn: its cipher, MAC and inflate contexts and buffers are
// made once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CPbkdf2Sha1;

class CAesEntryDecoder
{
public:
    using Sink = std::function<bool(const char*, size_t)>;
    enum : int { kStore = 0, kDeflate = 8 };
    // An entry's keys (AES key, HMAC key, password check) come from its salt.
    static constexpr size_t kSaltSize = 16, kKeysSize = 2 * 32 + 2;
    using KeySource = std::function<bool(const uint8_t* salt, uint8_t* keys)>;
    // The keys as WinZip derives them from the password (PBKDF2-HMAC-SHA1, 1000 rounds).
    static bool DeriveKeys(const CPbkdf2Sha1& kdf, const uint8_t* salt, uint8_t* keys);

    CAesEntryDecoder();
    ~CAesEntryDecoder();
    CAesEntryDecoder(const CAesEntryDecoder&) = delete;
    CAesEntryDecoder& operator=(const CAesEntryDecoder&) = delete;

    // Starts an entry. keys: called once, with the salt; method: the entry's compression method
    // (stored or deflated). decipher false (stored only): the data are authenticated and counted
    // but not deciphered, and nothing goes to a sink.
    bool Begin(KeySource keys, int method, bool decipher = true);
    // Raw bytes of the entry as stored; plain bytes go to sink as they are ready.
    bool Feed(const uint8_t* p, size_t n, const Sink& sink);
    // After the last raw byte: checks the authentication code and the end of the data.
    bool Finish(const Sink& sink);
    // Bytes of the entry's data so far (as stored, without cipher header and code).
    uint64_t DataBytes() const;
    const std::string& GetLastError() const { return m_error; }
    bool WrongPassword() const { return m_wrongPassword; }

private:
    bool Fail(const std::string& text);
    bool Header();
    bool Data(const uint8_t* p, size_t n, const Sink& sink);
    bool Output(const uint8_t* p, size_t n, const Sink& sink);

    struct State;
    std::unique_ptr<State> m_st;
    KeySource m_keys;  // empty when no entry is under way
    std::string m_error;
    bool m_wrongPassword = false;
};
