#pragma once
// A stored member of a RAR 5 archive read in place: AES-256-CBC members are deciphered only where
// they are read (the IV of a block is the cipher block before it), a window at a time; read from
// start to end, the next window is deciphered by a worker meanwhile. Also gives
// the checksum of the whole member, read by several threads, so that it can be checked before
// anything trusts what the view shows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ReadView.h"
#include "base/UniqueFd.h"

class CRar5Cipher;

class CRar5MemberView : public CReadView
{
public:
    // Bytes deciphered per call: large enough that the cipher runs over many blocks at once.
    static constexpr size_t kWindow = 1 << 20;

    // fd is the open archive (duplicated here); the data area is packedSize bytes at dataOffset and
    // holds size bytes of the member. key and iv are used only when encrypted.
    CRar5MemberView(int fd, uint64_t dataOffset, uint64_t size, uint64_t packedSize, bool encrypted,
                    const uint8_t key[32], const uint8_t iv[16]);
    ~CRar5MemberView() override;
    CRar5MemberView(const CRar5MemberView&) = delete;
    CRar5MemberView& operator=(const CRar5MemberView&) = delete;

    bool Valid() const { return m_fd.Valid(); }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* buf, size_t n) override;
    const std::string& GetLastError() const override { return m_error; }
    // The same member with a window and worker of its own.
    std::unique_ptr<CReadView> Twin() const override;

    // CRC32 of the member's bytes, its parts read by up to `threads` threads. Leaves the window alone.
    bool Crc32(uint32_t& crc, unsigned threads);

private:
    // Reads this many bytes or less outside the window (headers, salts), leaving it in place.
    static constexpr size_t kSmallRead = 4096;

    // The member's bytes from pos (a multiple of 16 when encrypted), at most `want` of them (whole
    // cipher blocks), into buf; answers where they start in buf and how many there are.
    bool Load(uint64_t pos, size_t want, std::vector<uint8_t>& buf, CRar5Cipher& cipher, size_t& start,
              size_t& len) const;
    bool CrcOfRange(uint64_t from, uint64_t to, uint32_t& crc) const;
    // Makes the window the one at pos: the worker's when it has that one, else read here.
    bool Move(uint64_t pos);
    // Has the worker decipher the window at pos while this one is read.
    void Ask(uint64_t pos);
    void StopWorker();
    bool Fail(const std::string& text);

    CUniqueFd m_fd;
    uint64_t m_offset, m_size, m_packedSize;
    bool m_encrypted;
    uint8_t m_key[32] = {};
    uint8_t m_iv[16] = {};
    // The window: bytes [m_winPos, m_winPos + m_winLen) of the member at m_buf[m_winStart].
    std::vector<uint8_t> m_buf;
    std::vector<uint8_t> m_small;  // for reads beside the window
    uint64_t m_winPos = 0;
    size_t m_winStart = 0, m_winLen = 0;
    uint64_t m_lastEnd = UINT64_MAX;  // where the window before this one ended
    std::unique_ptr<CRar5Cipher> m_cipher;
    struct Ahead;
    std::unique_ptr<Ahead> m_ahead;  // made once the member is read in order
    std::string m_error;
};
