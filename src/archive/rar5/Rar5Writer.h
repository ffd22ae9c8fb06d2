#pragma once
// Writer of RAR 5 archives with stored members, file data encrypted with AES-256 as RAR 5 does it.
// Adds files the way "rar a -o+ -ep -p<key> ARCHIVE @filelist" does: members named by the
// file's base name, a member of the same name replaced, other members kept. A member can also be
// made while it is written (an inner archive), with no file of its own: its header's sizes and
// checksum are filled in once its data is written.
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

class CByteSink;

#include "archive/rar5/Rar5Reader.h"  // result codes

// A member to add: the file at path, or (when source is set) the bytes that source writes.
struct tagRar5NewMember
{
    std::string name;
    std::string path;
    std::function<bool(CByteSink&)> source;
};

class CRar5Writer {
public:
    static constexpr int kDefaultKdfLg2 = 15;  // 2^15 PBKDF2 iterations, as RAR writes

    CRar5Writer();
    ~CRar5Writer();
    CRar5Writer(const CRar5Writer&) = delete;
    CRar5Writer& operator=(const CRar5Writer&) = delete;

    // Adds (or replaces) the files to `archivePath`. An empty or null password stores the data
    // unencrypted. The archive is rewritten into a temporary file of its folder and renamed over
    // the old one, so a failure leaves the old archive as it was. 0 or a kRar5Err* code.
    int AddFiles(const std::string& archivePath, const std::vector<std::string>& files,
                 const char* password);
    // Same, the files named one per line in `listPath` (a "@filelist"; blank lines skipped).
    int AddFileList(const std::string& archivePath, const std::string& listPath, const char* password);
    // Same, with members named by the caller; a source that answers false fails the whole call
    // (kRar5ErrInput, "Member X not made") and leaves the old archive as it was.
    int AddMembers(const std::string& archivePath, const std::vector<tagRar5NewMember>& members, const char* password);

    // KDF exponent of newly encrypted members (tests use small values to run fast).
    void SetKdfLg2(int lg2) { m_kdfLg2 = lg2; }

    // Whether the last call synced the new archive to the disk before it took its name: only when
    // it replaced a file there.
    bool LastSynced() const { return m_synced; }

    // Text of the last failure, at most 79 characters; "All OK" after a success.
    const char* GetLastError() const { return m_error; }

private:
    int Fail(int code, const char* fmt, ...);
    int Succeed();
    int CopyOld(int outFd, const std::string& archivePath, const std::vector<std::string>& newNames,
                uint64_t& outPos);
    int AppendFile(int outFd, const std::string& path, const std::string& name, const char* password,
                   uint64_t& outPos);
    int AppendMade(int outFd, const tagRar5NewMember& member, const char* password, uint64_t& outPos);
    // The encryption record; its password check left 0 until the keys are derived (real false).
    std::string CryptRecord(const uint8_t iv[16], bool real = true) const;
    bool SyncOut(int fd);
    // Renames the written file tmpName to leaf; synced tells whether its data is on the disk already.
    bool Place(int dirFd, const std::string& tmpName, const std::string& leaf, bool synced);
    // Waits for the keys of this call, derived on a thread of their own; false when that failed.
    bool KeysReady();

    int m_kdfLg2 = kDefaultKdfLg2;
    bool m_synced = false;
    bool m_writeBack = false;  // members start their writeback as they go (a sync follows)
    char m_error[80] = "All OK";
    // One salt and its derived keys per AddFiles call; each member gets its own IV.
    uint8_t m_salt[16] = {};
    uint8_t m_key[32] = {};
    uint8_t m_hashKey[32] = {};
    uint8_t m_pswCheck[8] = {};
    std::shared_future<bool> m_keysReady;
};
