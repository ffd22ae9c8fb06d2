#pragma once
// Reader of RAR 5 archives whose members are stored (not compressed), optionally encrypted with
// AES-256 as RAR 5 does it. Lists members and extracts them, verifying every checksum.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

// Results of the reader and the writer: 0 success, negative failures.
enum : int {
    kRar5Ok = 0,
    kRar5ErrGeneral = -1,
    kRar5ErrOpen = -2,         // archive cannot be opened or read
    kRar5ErrNotRar = -3,       // no RAR 5 signature
    kRar5ErrDamaged = -4,      // bad header CRC, truncated, inconsistent sizes
    kRar5ErrUnsupported = -5,  // volumes, encrypted headers, links, unknown checksum, KDF too large
    kRar5ErrCompressed = -6,   // member is compressed
    kRar5ErrNoKey = -7,        // member is encrypted and no key was given
    kRar5ErrWrongKey = -8,     // password check value does not match
    kRar5ErrChecksum = -9,     // data CRC / HMAC does not match
    kRar5ErrBadName = -10,     // member name would leave the destination folder
    kRar5ErrNotFound = -11,    // no member of that name
    kRar5ErrWrite = -12,       // destination cannot be written
    kRar5ErrInput = -13,       // writer: an input file cannot be read
};

class CRar5MemberView;

struct tagRar5Entry {
    std::string name;          // as stored, '/' separated
    uint64_t size = 0;         // unpacked size
    uint64_t packedSize = 0;   // size of the data area
    uint64_t dataOffset = 0;   // file offset of the data area
    uint64_t headerOffset = 0; // file offset of the block (its CRC field)
    uint64_t headerSize = 0;   // whole block header in bytes, CRC field included
    uint32_t mtime = 0;        // Unix time, 0 when not stored
    uint32_t dataCrc = 0;      // as stored (HMAC-converted when tweaked)
    bool hasCrc = false;
    bool isDir = false;
    bool compressed = false;
    bool encrypted = false;
    bool isLink = false;       // redirection record: never extracted
    bool sizeUnknown = false;
    // Encryption record
    uint8_t kdfLg2 = 0;
    bool hasPswCheck = false;
    bool tweakedChecksums = false;
    uint8_t salt[16] = {};
    uint8_t iv[16] = {};
    uint8_t pswCheck[8] = {};
};

// One block of the archive as found on disk (the writer copies kept blocks verbatim).
struct tagRar5Block {
    uint64_t type = 0;
    uint64_t flags = 0;
    uint64_t offset = 0;     // of its CRC field
    uint64_t headerSize = 0; // CRC field included
    uint64_t dataSize = 0;   // data area that follows the header
    std::string serviceName; // name of a service block ("CMT", "QO", "RR", ...)
    int entry = -1;          // index into GetEntries() for a file block
};

class CRar5Reader {
public:
    // Longest error text (the last error always fits 79 characters and a terminating zero).
    static constexpr int kMaxErrorText = 79;
    // Highest KDF exponent accepted by default: 16 times the rounds the creator writes (2^15), so a
    // crafted member cannot hold the reader for minutes.
    static constexpr int kMaxKdfLg2 = 15 + 4;

    CRar5Reader();
    ~CRar5Reader();
    CRar5Reader(const CRar5Reader&) = delete;
    CRar5Reader& operator=(const CRar5Reader&) = delete;

    // Reads and checks every block header (CRCs, sizes against the file). 0 or a kRar5Err* code.
    int Open(const std::string& archivePath);
    void Close();
    bool IsOpen() const { return m_fd.Valid(); }

    // Members in archive order (file blocks only; service blocks are skipped).
    const std::vector<tagRar5Entry>& GetEntries() const { return m_entries; }
    // Every block between the main header and the end block, in order.
    const std::vector<tagRar5Block>& GetBlocks() const { return m_blocks; }
    // Bytes of the file after the end block: not part of the archive, and not written by an archiver.
    uint64_t GetTrailingBytes() const { return m_trailing; }
    // Index of the member called `name` (case-insensitive, '\' and '/' alike), or -1.
    int Find(const std::string& name) const;

    // Extracts every member under `destFolder`, keeping the stored sub-folders.
    int ExtractAll(const std::string& destFolder, const char* password);
    // Extracts member `name` under `destFolder`, keeping its stored sub-folders.
    int ExtractMember(const std::string& name, const std::string& destFolder, const char* password);
    // Extracts member `name` into the file `destFile` (the name is not used as a path).
    int ExtractToFile(const std::string& name, const std::string& destFile, const char* password);
    // Decrypts and checks member `index` without writing it anywhere.
    int TestMember(int index, const char* password);
    // A view that deciphers file member `index` where it is read, in place in the archive. The
    // member is checked first (as TestMember) unless it was checked since the archive was opened,
    // so a view never shows bytes whose checksum failed. The view stays valid after Close.
    int OpenView(int index, const char* password, std::unique_ptr<CRar5MemberView>& view);

    // Lowers the accepted KDF exponent (the fuzzer keeps it small).
    void SetMaxKdfLg2(int lg2) { m_maxKdfLg2 = lg2; }

    // Keys this reader derived since the archive was opened (each salt once; keys that another reader
    // of the process derived before are taken from the process cache and not counted).
    int KeyDerivations() const { return m_derivations; }

    // Text of the last failure, at most 79 characters; "All OK" after a success.
    const char* GetLastError() const { return m_error; }
    int GetLastResult() const { return m_result; }

    // Member name checked and turned into a relative path of plain components ('/' joined);
    // empty when the name is absolute, has "..", a drive letter or is otherwise unsafe.
    static std::string SafeRelativePath(const std::string& storedName);

private:
    int Fail(int code, const char* fmt, ...);
    int Succeed();
    int ParseBlocks();
    int ReadBlockHeader(uint64_t pos, std::vector<uint8_t>& hdr, size_t& bodyStart, uint64_t& next);
    int ParseFileBlock(const uint8_t* body, size_t len, uint64_t extraSize, tagRar5Entry& e);
    int Precheck(const tagRar5Entry& e, const char* password, uint8_t key[32], uint8_t hashKey[32]);
    int CheckKey(const tagRar5Entry& e, const char* password, uint8_t key[32], uint8_t hashKey[32]);
    int StreamData(const tagRar5Entry& e, uint8_t key[32], uint8_t hashKey[32], int outFd);
    // Checks the data of member index through a view, its parts read in parallel. Wipes the keys.
    int Verify(int index, uint8_t key[32], uint8_t hashKey[32]);
    int CompareChecksum(const tagRar5Entry& e, uint32_t crc, const uint8_t hashKey[32]);
    std::unique_ptr<CRar5MemberView> MakeView(const tagRar5Entry& e, const uint8_t key[32]) const;
    int ExtractEntry(const tagRar5Entry& e, int dirFd, const std::string& leafName, const char* password);
    int OpenParents(const std::string& destFolder, const std::string& relPath, CUniqueFd& dirFd,
                    std::string& leaf);

    CUniqueFd m_fd;
    std::vector<tagRar5Block> m_blocks;
    uint64_t m_fileSize = 0;
    uint64_t m_trailing = 0;
    std::string m_path;
    std::vector<tagRar5Entry> m_entries;
    std::vector<bool> m_checked;  // by entry: its data was read and its checksum matched
    int m_maxKdfLg2 = kMaxKdfLg2;
    int m_result = 0;
    char m_error[kMaxErrorText + 1] = "All OK";
    // Every key derived for this archive, by count, salt and password: a member is checked before
    // it is read, and each derivation is costly.
    struct tagKdfKeys {
        uint8_t key[32] = {};
        uint8_t hashKey[32] = {};
        uint8_t pswCheck[8] = {};
    };
    std::map<std::string, tagKdfKeys> m_cache;  // lg2, salt and SHA-256 of the password
    int m_derivations = 0;
};
