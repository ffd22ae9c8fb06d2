#pragma once
// Checks an upgrade archive before it goes to the field: the outer archive and its manifest, every
// inner archive opened with the key and read to the end of every entry (each byte's checksum and
// authentication), each inner archive's script (CScriptCheck) and each folder against its crc.ini
// entry. Uses theTmpFiles for what it unpacks and leaves nothing behind.
#include <set>
#include <string>
#include <vector>

class CUpgradeArchive;

class CArchiveCheck
{
public:
    // One text per problem; empty when the archive is sound.
    std::vector<std::string> Check(const std::string& archive);

private:
    void CheckManifest(const std::string& path, const CUpgradeArchive& outer);
    void CheckInner(CUpgradeArchive& outer, const std::string& name, const std::string& folder);
    bool ReadEntries(const std::string& name, const std::string& folder);
    void CheckScript(const std::string& name);
    void CheckCrc(const std::string& name, bool needed);
    void Problem(const std::string& text) { m_problems.push_back(text); }

    std::vector<std::string> m_problems;
    std::vector<std::string> m_inner;  // member names of the inner archives the manifest names
    std::set<std::string> m_folders;   // of the inner archive being checked: lower case, "/" separated
    std::set<std::string> m_files;
    std::vector<std::string> m_parts;  // its top-level folders as stored
    std::set<std::string> m_partKeys;
    std::string m_folder;              // where its entries were read to
};
