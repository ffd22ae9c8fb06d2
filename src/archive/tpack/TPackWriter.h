#pragma once
// Writes an inner archive: a ZIP file holding a folder's whole contents, every file an AES-256 entry
// with the key table as password, each folder entry before the files in it. Files are read while
// the archive is written, one buffer at a time. A file is deflated unless its first block shows that
// deflate gains next to nothing; then it is stored, which any ZIP reader takes as well.
#include <functional>
#include <string>

class CTPackWriter
{
public:
    // Replaces archivePath (written beside it and renamed, so a failure keeps the old file).
    // True when written; else GetLastError tells why.
    bool Create(const std::string& folder, const std::string& archivePath, const std::string& key,
                const std::function<void(int)>& progress);
    const std::string& GetLastError() const { return m_error; }
    // Files and folders written by the last Create.
    int GetFileCount() const { return m_files; }

private:
    std::string m_error;
    int m_files = 0;
};
