#pragma once
// Writes an inner archive: a ZIP file holding a folder's whole contents, every file an AES-256 entry
// with the key table as password, each folder entry before the files in it. Several files are
// read, packed and enciphered at once by worker threads (CTPackEntryWriter each); their entries go
// out in the folder's order, straight to a file or into the member of an outer archive, with a
// bounded amount waiting in memory.
#include <cstdint>
#include <functional>
#include <string>

class CByteSink;

// A file of the folder still being made when the archive begins (crc.ini, whose checksums are
// summed while the first entries after it are read and enciphered): its entry waits for ready(),
// which answers false when the file could not be made, and the archive then fails.
struct tagAwaitedFile
{
    std::string rel;  // as the folder's listing names it
    std::function<bool()> ready;
};

class CTPackWriter
{
public:
    // Replaces archivePath (written beside it and renamed, so a failure keeps the old file).
    // True when written; else GetLastError tells why.
    bool Create(const std::string& folder, const std::string& archivePath, const std::string& key,
                const std::function<void(int)>& progress);
    // The archive of folder, in order, to sink. Nothing is written when the folder cannot be listed.
    bool Write(const std::string& folder, CByteSink& sink, const std::string& key,
               const std::function<void(int)>& progress, const tagAwaitedFile& awaited = {});
    const std::string& GetLastError() const { return m_error; }
    // Files and folders written by the last Create or Write.
    int GetFileCount() const { return m_files; }
    // Tests lower this to reach the ZIP64 forms with small files.
    void SetZip64From(uint64_t from) { m_zip64From = from; }

private:
    bool Fail(const std::string& text);

    std::string m_error;
    int m_files = 0;
    uint64_t m_zip64From = 0xFFFFFFFFu;
};
