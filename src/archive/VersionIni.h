#pragma once
// The manifest version.ini: written while an archive is built, read while one is selected and
// upgraded. Reading follows the INI lookup rules; nothing is kept between reads.
#include "base/UniqueFd.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

class CVersionIni
{
public:
    // Adapter type numbers of the model keywords.
    enum : int { kTypeUnknown = 0, kTypeKx12 = 1, kTypeKx16 = 2, kTypeRv05 = 3, kTypeKx160Kx16 = 4, kTypeKx160 = 5 };
    static constexpr const char* kCreatorVersion = "1,4,4,0";

    CVersionIni() = default;
    ~CVersionIni() = default;
    CVersionIni(const CVersionIni&) = delete;
    CVersionIni& operator=(const CVersionIni&) = delete;
    CVersionIni(CVersionIni&&) = default;
    CVersionIni& operator=(CVersionIni&&) = default;

    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }

    // Writing. Create: 0, or -1 when the file cannot be created (the other writes then only keep
    // their bookkeeping).
    int Create();
    void WriteAdapter(const std::string& model);
    // 0 added (outName = folder name + ".bin"), 1 skipped: the folder's upgrade.ini names another model.
    int AddArchive(const std::string& folder, std::string& outName);
    // Writes the totals and the device table and closes the file: 0, or -1 when a write failed.
    int Close();
    bool IsOpen() const { return m_out != nullptr; }
    int GetCounter() const { return m_counter; }

    // Reading.
    int GetAdapterType() const;
    int GetArchivesCount() const;
    // 0, or -1 when the device table has no entry (or the manifest's name is not a plain file name:
    // the name is then empty).
    int GetArchive(const std::string& modelCode, const std::string& device, std::string& name, std::string& version,
                   std::string& versionEx) const;
    // The manifest's folder + archive_name_<n>; empty when the stored name is not a plain file name.
    void GetArchivePath(int n, std::string& path) const;
    uint32_t GetVersionNumber(const std::string& modelCode, const std::string& device) const;
    // 0, or 1 for a single-archive manifest (list unchanged).
    int GetSupportedDevices(std::string& list) const;
    uint32_t GetCreatorVersion() const;
    uint32_t GetMinRequiredVersion() const;
    // archive_name_<n> as stored (for showing a manifest; not checked).
    std::string GetArchiveName(int n) const;
    std::string GetVersionText(int n) const;
    std::string GetVersionExText(int n) const;
    std::string GetAdapterKeyword() const;
    // The [Devices] entries as stored.
    std::map<std::string, std::string> GetDevices() const;
    // The device and model code of an action that names none: "ALL" and "S" for a KX12 archive,
    // else the first device of the table and the model of its first pair ("F" for a KX160 archive). A value given (not
    // empty) stays as it is.
    void ChooseDefaults(std::string& device, std::string& model) const;
    // No archives_count (or 0): the manifest describes one archive with archive_name, version, version_ex.
    bool IsSingleArchive() const;

    // "a,b,c,d" packed a<<24|b<<16|c<<8|d.
    static uint32_t PackFourPart(const std::string& text);
    // "major.minor" packed major<<16|minor.
    static uint32_t PackArchiveVersion(const std::string& text);
    static int AdapterTypeOf(const std::string& keyword);
    static bool IsKx16Family(const std::string& keyword);

private:
    std::string Read(const char* key, unsigned size, const char* def = "") const;
    bool FindArchiveNumber(const std::string& modelCode, const std::string& device, std::string& number) const;
    void Write(const std::string& text);

    std::unique_ptr<FILE, FileCloser> m_out;
    std::string m_model;
    std::string m_path;
    std::map<std::string, std::string> m_devices;
    int m_counter = 0;
    uint32_t m_maxRequired = 0;
    bool m_writeFailed = false;
};
