#pragma once
// The authentication code of WinZip AES entries: HMAC-SHA1 under the entry's second key, over the
// entry's enciphered bytes. One object serves many entries in turn (Start again for each).
#include <cstddef>
#include <cstdint>
#include <memory>

class CHmacSha1
{
public:
    CHmacSha1();
    ~CHmacSha1();
    CHmacSha1(const CHmacSha1&) = delete;
    CHmacSha1& operator=(const CHmacSha1&) = delete;

    bool Start(const uint8_t* key, size_t keyLen);
    bool Update(const uint8_t* p, size_t n);
    // The first n bytes of the code (n at most 20) into out.
    bool Final(uint8_t* out, size_t n);

private:
    struct State;
    std::unique_ptr<State> m_st;
};
