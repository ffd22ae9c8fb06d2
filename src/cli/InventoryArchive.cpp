/*
 * Opens an upgrade archive, tells which adapters it fits and finds the inner archive and version
 * for a model and device. Open must succeed first: it extracts version.ini to a temporary file, on
 * which the manifest and m_type rest. InnerFor then asks the manifest for the inner archive; for
 * the KX16 family the version comes from the upgrade script inside it, read by BiosVersionOf and
 * remembered in m_bios.
 */
#include "cli/InventoryArchive.h"

#include "archive/ArchiveKey.h"
#include "archive/tpack/TPack.h"
#include "base/Text.h"
#include "upgrade/ScriptLine.h"

#include <cstring>
#include <vector>

namespace {

// As the interpreter reads a script.
constexpr uint64_t kMaxScript = 16u * 1024 * 1024;
constexpr const char* kBiosCheck = "check_bios_to:";

// The inner archive is open while the object lives; the key table is wiped when it goes.
struct OpenInner
{
    // TPack calls take no handle, so the open archive is state of the library. The destructor
    // unloads it on every return after the object is declared, including a failed load; error text
    // is fetched before that.
    char key[kArchiveKeyBuffer] = {};
    ~OpenInner()
    {
        TPack_UnloadArchive();
        std::memset(key, 0, sizeof key);
    }
};

std::string TPackText()
{
    char buf[256];
    TPack_GetLastError(buf, sizeof buf);
    return buf;
}

} // namespace

bool CInventoryArchive::Open(const std::string& path, std::string& why)
{
    if (m_outer.Open(path, why) != 0) return false;
    m_file = CTmpFile("iv");
    if (!m_file.Valid()) {
        why = "no temporary file for its manifest";
        return false;
    }
    if (!m_outer.Has("version.ini")) {
        why = "it holds no version.ini";
        return false;
    }
    if (m_outer.ExtractVersionIni(m_file.Path(), why) != 0) return false;
    m_manifest.SetPath(m_file.Path());
    m_type = m_manifest.GetAdapterType();
    return true;
}

// Decides in InnerFor how empty names are filled in and whether the version is read from the
// script or taken from the manifest.
bool CInventoryArchive::IsKx16Family() const
{
    return m_type == CVersionIni::kTypeKx16 || m_type == CVersionIni::kTypeKx160Kx16 || m_type == CVersionIni::kTypeKx160;
}

bool CInventoryArchive::FitsChip(const std::string& target) const
{
    // The chips as the main window's search filters them: SC12 for the KX16, SC143 for the KX160.
    const bool kx16 = target.find("SC12") != std::string::npos;
    // Neither chip name contains the other, so a target naming one chip sets one flag. A combined
    // archive accepts either; types outside the family fit no target here.
    const bool kx160 = target.find("SC143") != std::string::npos;
    switch (m_type) {
    case CVersionIni::kTypeKx16: return kx16;
    case CVersionIni::kTypeKx160: return kx160;
    case CVersionIni::kTypeKx160Kx16: return kx16 || kx160;
    default: return false;
    }
}

// model and device are also outputs: the caller gets back the defaults that were filled in. For
// the KX16 family why must be empty on entry, since success is judged by it still being empty; an
// empty version alone is no failure.
bool CInventoryArchive::InnerFor(std::string& model, std::string& device, tagInner& inner, std::string& why)
{
    if (!IsKx16Family()) {
        // The other models are looked up with model "S" and device "ALL", as the window does.
        if (model.empty()) model = "S";
        if (device.empty()) device = "ALL";
    } else {
        m_manifest.ChooseDefaults(device, model);
    }
    std::string ex;
    if (m_manifest.GetArchive(model, device, inner.name, inner.version, ex) != 0 || inner.name.empty()) {
        why = "the archive holds nothing for model " + model + " and device " + device;
        return false;
    }
    if (!IsKx16Family()) return true;
    inner.version = BiosVersionOf(inner.name, why);
    return why.empty();
}

std::string CInventoryArchive::BiosVersionOf(const std::string& name, std::string& why)
{
    auto known = m_bios.find(name);
    // Only completed reads are stored, including those that found no version; a failed one is
    // tried again at the next call.
    if (known != m_bios.end()) return known->second;
    std::unique_ptr<CReadView> view = m_outer.View(name, why);
    if (!view) return "";
    OpenInner inner;
    if (!GetArchiveKeyTable(inner.key)) {
        why = "the archive key setting is not valid";
        return "";
    }
    if (!TPack_LoadArchiveView(std::move(view), inner.key)) {
        why = name + ": cannot be opened with the key: " + TPackText();
        return "";
    }
    int count = 0;
    const uint64_t size = TPack_GetArchPartSize("upgrade.ini", &count);
    // The size is checked before the buffer is allocated, so a script over 16 MiB costs no memory.
    if (count != 1 || size > kMaxScript) {
        why = name + ": holds no upgrade script";
        return "";
    }
    // The extra byte keeps the buffer non-empty even for an empty script; it is left out of the
    // string built below.
    std::vector<char> buf(static_cast<size_t>(size) + 1, 0);
    if (!TPack_GetArchFileMem("upgrade.ini", buf.data(), size + 1)) {
        why = name + ": upgrade.ini cannot be read: " + TPackText();
        return "";
    }
    const std::string script(buf.data(), static_cast<size_t>(size));
    // The first BIOS command that names the version it loads, read as the interpreter reads it.
    std::string version;
    size_t pos = 0;
    int number = 0;
    tagScriptLine line;
    while (pos < script.size() && version.empty()) {
        if (!ReadScriptLine(script, pos, number, line) || !line.isEntry || line.key != "command") continue;
        const std::string lower = text::Lower(line.value);
        const size_t chk = line.value.find(kBiosCheck);
        if (lower.rfind("upgrade", 0) != 0 || lower.find("bios") == std::string::npos || chk == std::string::npos ||
            chk == 0)
            continue;
        // All text after the marker counts as the version: "upgrade_bios check_bios_to: 1.20"
        // gives "1.20". If nothing follows it, the version stays empty and the loop goes on to
        // later commands.
        version = text::Trim(line.value.substr(chk + std::strlen(kBiosCheck)));
    }
    m_bios[name] = version;
    return version;
}
