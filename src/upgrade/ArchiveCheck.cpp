#include "upgrade/ArchiveCheck.h"

#include "archive/ArchiveKey.h"
#include "archive/ArchivePaths.h"
#include "archive/CrcIni.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "archive/tpack/TPack.h"
#include "upgrade/ScriptCheck.h"
#include "upgrade/UpgradeArchive.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// The reader's text names the archive by its file name alone; the check names it as the user did.
std::string NamedAsGiven(std::string text, const std::string& archive)
{
    const std::string base = archivepaths::BaseName(archive);
    const size_t at = base.empty() || base == archive ? std::string::npos : text.find(base);
    if (at != std::string::npos) text.replace(at, base.size(), archive);
    return text;
}

// As the creator's unpack: no manifest names more.
constexpr int kMaxArchives = 10000;
// As the interpreter reads it.
constexpr uint64_t kMaxScript = 16u * 1024 * 1024;

std::string TPackText()
{
    char buf[256];
    TPack_GetLastError(buf, sizeof buf);
    return buf;
}

// A name of the inner archive as a lookup key: lower case, "/" separated, no separator at the ends.
std::string Key(std::string name)
{
    for (char& c : name)
        if (c == '\\') c = '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    return text::Lower(name);
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A temporary folder of theTmpFiles for the object's life.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char* name) : m_id(theTmpFiles ? theTmpFiles->CreateTmpDir(name) : -1) {}
    ~ScratchFolder()
    {
        if (m_id >= 0) theTmpFiles->Delete(m_id);
    }
    std::string Path() const { return m_id >= 0 ? theTmpFiles->GetName(m_id) : std::string(); }

private:
    int m_id;
};

// The key table, wiped when it goes.
struct KeyTable
{
    char data[kArchiveKeyBuffer] = {};
    ~KeyTable() { std::memset(data, 0, sizeof data); }
};

// The inner archive stays open while the object lives.
struct OpenInner
{
    ~OpenInner() { TPack_UnloadArchive(); }
};

} // namespace

std::vector<std::string> CArchiveCheck::Check(const std::string& archive)
{
    m_problems.clear();
    m_inner.clear();
    ScratchFolder tmp("archivecheck");
    if (tmp.Path().empty()) {
        Problem("no temporary folder for the check");
        return m_problems;
    }
    std::string err;
    // Every member read to its end when opened: the outer archive's checksums of every byte.
    CUpgradeArchive outer;
    if (outer.Open(archive, err) != 0) {
        Problem("the archive cannot be read: " + NamedAsGiven(err, archive));
        return m_problems;
    }
    // What an archiver never writes: a copy cut or joined wrongly, or something hidden behind it.
    if (outer.TrailingBytes() > 0)
        Problem(std::to_string(outer.TrailingBytes()) + " bytes follow the end of the archive");
    const std::string manifest = archivepaths::Join(tmp.Path(), "version.ini");
    if (outer.Has("version.ini") && outer.ExtractVersionIni(manifest, err) != 0) {
        Problem("the archive cannot be read: " + err);
        return m_problems;
    }
    CheckManifest(manifest, outer);
    for (size_t i = 0; i < m_inner.size(); ++i)
        CheckInner(outer, m_inner[i], archivepaths::Join(tmp.Path(), "inner" + std::to_string(i + 1)));
    return m_problems;
}

void CArchiveCheck::CheckManifest(const std::string& path, const CUpgradeArchive& outer)
{
    if (!Exists(path)) {
        Problem("the archive holds no version.ini");
        return;
    }
    CVersionIni m;
    m.SetPath(path);
    if (m.GetAdapterKeyword().empty()) Problem("version.ini: no adapter type");
    const int count = m.GetArchivesCount();
    if (count < 1) {
        Problem("version.ini: no inner archive named");
        return;
    }
    if (count > kMaxArchives) {
        Problem("version.ini: names too many archives (" + std::to_string(count) + ")");
        return;
    }
    for (int n = 1; n <= count; ++n) {
        const std::string name = m.GetArchiveName(n);
        if (name.empty() || !archivepaths::IsPlainName(name)) {
            Problem("version.ini: archive " + std::to_string(n) + " has no usable name");
        } else if (!outer.Has(name)) {
            Problem("version.ini: archive " + std::to_string(n) + " '" + name + "' is not in the archive");
        } else {
            m_inner.push_back(name);
        }
    }
    // Every device's pairs "model:number" point at an archive of the manifest.
    if (m.IsSingleArchive()) return;
    for (const auto& [device, pairs] : m.GetDevices()) {
        if (text::IEquals(device, "sup_devices")) continue;
        size_t pos = 0;
        while (pos <= pairs.size()) {
            size_t comma = pairs.find(',', pos);
            if (comma == std::string::npos) comma = pairs.size();
            const std::string pair = pairs.substr(pos, comma - pos);
            pos = comma + 1;
            if (pair.find_first_not_of(" \t") == std::string::npos) continue;
            const size_t colon = pair.find(':');
            const int n = colon == std::string::npos ? 0 : std::atoi(pair.c_str() + colon + 1);
            if (n < 1 || n > count)
                Problem("version.ini: device " + device + ": '" + pair + "' names no archive of the manifest");
        }
    }
}

void CArchiveCheck::CheckInner(CUpgradeArchive& outer, const std::string& name, const std::string& folder)
{
    KeyTable key;
    if (!GetArchiveKeyTable(key.data)) {
        Problem("the archive key setting is not valid");
        return;
    }
    // Read in place in the outer archive, not copied out of it.
    std::string err;
    std::unique_ptr<CReadView> view = outer.View(name, err);
    if (!view) {
        Problem(name + ": " + err);
        return;
    }
    OpenInner holder;
    if (!TPack_LoadArchiveView(std::move(view), key.data)) {
        Problem(name + ": cannot be opened with the key: " + TPackText());
        return;
    }
    if (!ReadEntries(name, folder)) return;
    CheckScript(name);
}

bool CArchiveCheck::ReadEntries(const std::string& name, const std::string& folder)
{
    m_folders.clear();
    m_files.clear();
    m_parts.clear();
    m_partKeys.clear();
    m_folder = folder;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        Problem(name + ": no folder to read it into");
        return false;
    }
    char entry[1024];
    uint64_t size = 0;
    int isFolder = 0;
    bool ok = true;
    int pos = TPack_GetFirstArchFile(nullptr, entry, &size, &isFolder, sizeof entry);
    for (; pos >= 0; pos = TPack_GetNextArchFile(pos, nullptr, entry, &size, &isFolder, sizeof entry)) {
        const std::string dest = archivepaths::SafeJoin(folder, entry);
        if (dest.empty()) {
            Problem(name + ": bad entry name '" + entry + "'");
            ok = false;
            continue;
        }
        const std::string key = Key(entry);
        std::vector<std::string> parts;
        archivepaths::SplitRelative(entry, parts);
        // A top-level folder as stored: its name on disk and in crc.ini.
        if (parts.size() > (isFolder ? 0u : 1u) && !m_partKeys.count(Key(parts[0]))) {
            m_partKeys.insert(Key(parts[0]));
            m_parts.push_back(parts[0]);
        }
        // Every folder on the way is a folder of the archive, listed or not.
        for (size_t s = key.find('/'); s != std::string::npos; s = key.find('/', s + 1))
            m_folders.insert(key.substr(0, s));
        if (isFolder) {
            m_folders.insert(key);
            ::mkdir(dest.c_str(), 0700);
            continue;
        }
        m_files.insert(key);
        std::string at = folder;
        for (size_t i = 0; i + 1 < parts.size(); ++i) ::mkdir((at = archivepaths::Join(at, parts[i])).c_str(), 0700);
        // Read to its end: the entry's authentication and checksum are checked on the way.
        if (!TPack_GetArchiveFile(dest.c_str(), entry)) {
            Problem(name + ": " + entry + ": " + TPackText());
            ok = false;
        }
    }
    if (pos == -2) {
        Problem(name + ": the entries cannot be listed: " + TPackText());
        ok = false;
    }
    return ok;
}

void CArchiveCheck::CheckScript(const std::string& name)
{
    int count = 0;
    const uint64_t size = TPack_GetArchPartSize("upgrade.ini", &count);
    if (count != 1) {
        Problem(name + ": holds no upgrade.ini");
        return;
    }
    if (size > kMaxScript) {
        Problem(name + ": upgrade.ini is larger than 16 MB");
        return;
    }
    std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
    if (!TPack_GetArchFileMem("upgrade.ini", buf.data(), size + 1)) {
        Problem(name + ": upgrade.ini cannot be read: " + TPackText());
        return;
    }
    const std::string script(buf.data(), static_cast<size_t>(size));
    CScriptCheck check([this](const std::string& f) { return m_folders.count(Key(f)) > 0; },
                       [this](const std::string& f) { return m_files.count(Key(f)) > 0; });
    for (const auto& p : check.Check(script)) Problem(name + ": upgrade.ini " + p);
    const std::string lower = text::Lower(script);
    const bool crcUsed = lower.find("crc.ini") != std::string::npos || lower.find("prepare 4") != std::string::npos;
    CheckCrc(name, crcUsed);
}

void CArchiveCheck::CheckCrc(const std::string& name, bool needed)
{
    if (!m_files.count("crc.ini")) {
        if (needed) Problem(name + ": the script uses crc.ini, which is not in the archive");
        return;
    }
    const std::string crcPath = archivepaths::Join(m_folder, "crc.ini");
    CCrcIni crc;
    crc.SetPath(crcPath);
    for (const auto& part : m_parts) {
        const std::string section = CCrcIni::NormaliseName(part);
        if (!ini::HasKey(crcPath, section, "crc32")) {
            Problem(name + ": folder '" + part + "' has no entry in crc.ini");
            continue;
        }
        TPack_InitNewCrc32();
        uint64_t size = 0;
        const uint32_t actual = TPack_FolderCrc32(archivepaths::Join(m_folder, part).c_str(), &size);
        const uint32_t wanted = crc.GetCrc(section);
        const std::string wantedSize = ini::GetString(crcPath, section, "size");
        char text[160];
        if (actual != wanted) {
            std::snprintf(text, sizeof text, ": folder '%s' does not match crc.ini (crc32 %08X, crc.ini %08X)",
                          part.c_str(), actual, wanted);
            Problem(name + text);
        } else if (wantedSize != std::to_string(size)) {
            Problem(name + ": folder '" + part + "' has " + std::to_string(size) + " bytes, crc.ini says " + wantedSize);
        }
    }
}
