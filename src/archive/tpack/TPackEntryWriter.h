#pragma once
// Writes one file of an inner archive as a WinZip AES-256 ZIP entry (AE-2, as the archives have
// always been written): local header, salt and password check, the data enciphered with AES-CTR,
// and the authentication code (HMAC-SHA1 over the enciphered data). A file is deflated unless its
// first block shows that deflate gains next to nothing; then it is stored. The local header holds
// the sizes and the checksum, so a stored file is read twice (checksum first, then the data) and a
// deflated one is held until its size is known: in memory, past a limit in a temporary file.
// One writer serves many files in turn; the headers of folder entries and of the central
// directory are made here too, so that both headers of an entry come from one place.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class CPbkdf2Sha1;

// What both headers of an entry say.
struct tagZipEntry
{
    std::string name;        // as stored: "/" separated, a folder's ending in "/"
    bool isDir = false;
    uint16_t flags = 0;
    uint16_t method = 0;     // 0 for folders, the AES marker for files
    uint16_t innerMethod = 0;  // under the cipher: 0 stored, 8 deflated
    uint16_t dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    uint64_t packed = 0, size = 0;
    uint32_t attributes = 0;  // Unix mode in the upper half
    uint64_t offset = 0;      // of the local header
};

class CTPackEntryWriter
{
public:
    // Bytes of the entry in order; false stops the entry.
    using Emit = std::function<bool(const uint8_t*, size_t)>;
    // Sizes and offsets from here on are written in the ZIP64 forms.
    static constexpr uint64_t kZip64From = 0xFFFFFFFFu;

    explicit CTPackEntryWriter(const CPbkdf2Sha1& kdf);
    ~CTPackEntryWriter();
    CTPackEntryWriter(const CTPackEntryWriter&) = delete;
    CTPackEntryWriter& operator=(const CTPackEntryWriter&) = delete;

    // The file at path as the entry called name. entry receives what the central directory needs
    // (all but the offset). False with GetLastError on failure, or when emit refused.
    bool WriteFile(const std::string& path, const std::string& name, const Emit& emit, tagZipEntry& entry);
    const std::string& GetLastError() const { return m_error; }
    // Tests lower this to reach the ZIP64 forms with small files.
    void SetZip64From(uint64_t from) { m_zip64From = from; }

    // A folder entry dated `when`.
    static tagZipEntry Folder(const std::string& name, time_t when);
    static std::string LocalHeader(const tagZipEntry& e, uint64_t zip64From = kZip64From);
    static std::string CentralHeader(const tagZipEntry& e, uint64_t zip64From = kZip64From);

private:
    bool Fail(const std::string& text);
    bool Begin(uint8_t* saltAndCheck);
    bool WriteStored(int fd, size_t probed, const Emit& emit, tagZipEntry& entry);
    bool WriteDeflated(int fd, size_t probed, const Emit& emit, tagZipEntry& entry);
    bool Encipher(uint8_t* p, size_t n);
    bool Hold(const uint8_t* p, size_t n);
    bool EmitHeld(const Emit& emit);
    bool EmitCode(const Emit& emit);

    const CPbkdf2Sha1& m_kdf;
    struct State;
    std::unique_ptr<State> m_st;
    std::string m_error;
    uint64_t m_zip64From = kZip64From;
};
