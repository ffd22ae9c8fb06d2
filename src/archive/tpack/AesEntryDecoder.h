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

    CAesEntryDecoder();
    ~CAesEntryDecoder();
    CAesEntryDecoder(const CAesEntryDecoder&) = delete;
    CAesEntryDecoder& operator=(const CAesEntryDecoder&) = delete;

    // Starts an entry. kdf: the archive password's key derivation, kept by the caller until the
    // entry is done; method: the entry's compression method (stored or deflated).
    bool Begin(const CPbkdf2Sha1& kdf, int method);
    // Raw bytes of the entry as stored; plain bytes go to sink as they are ready.
    bool Feed(const uint8_t* p, size_t n, const Sink& sink);
    // After the last raw byte: checks the authentication code and the end of the data.
    bool Finish(const Sink& sink);
    const std::string& GetLastError() const { return m_error; }
    bool WrongPassword() const { return m_wrongPassword; }

private:
    bool Fail(const std::string& text);
    bool Header();
    bool Data(const uint8_t* p, size_t n, const Sink& sink);
    bool Output(const uint8_t* p, size_t n, const Sink& sink);

    struct State;
    std::unique_ptr<State> m_st;
    const CPbkdf2Sha1* m_kdf = nullptr;
    std::string m_error;
    bool m_wrongPassword = false;
};
