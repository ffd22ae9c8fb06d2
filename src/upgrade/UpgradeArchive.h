#pragma once
// An upgrade archive opened with the archive key so that its inner archives are read in place: every
// member is checked when it is opened (deciphered and its checksum compared, nothing written), the
// manifest is extracted, and each inner archive is read through a view of its member, not a copy.
#include <memory>
#include <string>

#include "archive/ArchiveKey.h"
#include "archive/ReadView.h"
#include "archive/rar5/Rar5Reader.h"

class CUpgradeArchive
{
public:
    CUpgradeArchive() = default;
    ~CUpgradeArchive();
    CUpgradeArchive(const CUpgradeArchive&) = delete;
    CUpgradeArchive& operator=(const CUpgradeArchive&) = delete;

    // Opens the archive and checks every member. 0, or -1 with errText (at most 79 characters).
    int Open(const std::string& archivePath, std::string& errText);
    // Extracts "version.ini" into the file destFile. 0 or -1 with errText.
    int ExtractVersionIni(const std::string& destFile, std::string& errText);
    // Bytes after the archive's end in its file.
    uint64_t TrailingBytes() const { return m_reader.GetTrailingBytes(); }
    // True when a file member is called exactly name.
    bool Has(const std::string& name) const { return Index(name) >= 0; }
    // The member called exactly name, read in place; null with errText.
    std::unique_ptr<CReadView> View(const std::string& name, std::string& errText);

private:
    int Index(const std::string& name) const;

    CRar5Reader m_reader;
    char m_key[kArchiveKeyBuffer] = {};
};
