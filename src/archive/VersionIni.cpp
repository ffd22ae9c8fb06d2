/*
 * Builds the manifest as text and answers questions about it through INI lookups. Building needs a
 * fixed order of calls: Create opens the file, WriteAdapter sets the model that AddArchive filters
 * on, and Close writes the totals and the device table gathered in memory meanwhile. Reading goes
 * from device and model code through the [Devices] table to an archive number, and from there to
 * the numbered keys; a single-archive manifest has unnumbered keys instead. The lookups share only
 * m_path with the writing side.
 */
#include "archive/VersionIni.h"

#include "archive/ArchivePaths.h"
#include "base/IniFile.h"
#include "base/Text.h"

#include <cctype>
#include <vector>

using namespace archivepaths;

namespace {

constexpr const char* kSection = "Version";
constexpr const char* kDevices = "Devices";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A field ends at a point or comma, other non-digits are skipped, missing fields stay 0 and a
// fifth is ignored. "1,4,4,0" gives 0x01040400; with the first field highest, two results compare
// as versions with a plain <.
uint32_t CVersionIni::PackFourPart(const std::string& text)
{
    uint32_t fields[4] = {0, 0, 0, 0};
    size_t pos = 0;
    for (int f = 0; f < 4 && pos < text.size(); ++f) {
        uint32_t v = 0;
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '.' || c == ',') break;
            // Masking at each digit keeps a field within its own byte: 300 goes 3, 30, 300 & 0xFF
            // = 44, and does not spill into the field before it.
            if (IsDigit(c)) v = (v * 10 + static_cast<uint32_t>(c - '0')) & 0xFF;
        }
        fields[f] = v;
    }
    return fields[0] << 24 | fields[1] << 16 | fields[2] << 8 | fields[3];
}

// The major part skips characters that are not digits, but the minor part ends at the first one:
// "V2.10b3" gives 2 and 10, so 0x0002000A. The minor part is a whole number, so "1.5" and "1.05"
// both give 0x00010005.
uint32_t CVersionIni::PackArchiveVersion(const std::string& text)
{
    uint32_t major = 0, minor = 0;
    size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '.' || c == ',') { ++pos; break; }
        if (IsDigit(c)) major = (major * 10 + static_cast<uint32_t>(c - '0')) & 0xFFFF;
    }
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        minor = (minor * 10 + static_cast<uint32_t>(text[pos] - '0')) & 0xFFFF;
    return major << 16 | minor;
}

int CVersionIni::AdapterTypeOf(const std::string& keyword)
{
    if (keyword == "kx12") return kTypeKx12;
    if (keyword == "kx16") return kTypeKx16;
    if (keyword == "rv05") return kTypeRv05;
    if (keyword == "kx160_kx16") return kTypeKx160Kx16;
    if (keyword == "kx160") return kTypeKx160;
    return kTypeUnknown;
}

bool CVersionIni::IsKx16Family(const std::string& keyword)
{
    return keyword == "kx16" || keyword == "kx160_kx16" || keyword == "kx160";
}

// A failed write is only noted here; Close turns the flag into its result, so the calls in between
// need not check each line.
void CVersionIni::Write(const std::string& text)
{
    if (!m_out) return;
    if (std::fwrite(text.data(), 1, text.size(), m_out.get()) != text.size()) m_writeFailed = true;
}

// Clears what an earlier build left in memory, so one object can write several manifests; m_model
// stays until WriteAdapter replaces it.
int CVersionIni::Create()
{
    m_devices.clear();
    m_counter = 0;
    m_maxRequired = 0;
    m_writeFailed = false;
    m_out.reset(std::fopen(m_path.c_str(), "w"));
    if (!m_out) return -1;
    Write("[Version]\n\n");
    Write(std::string("dravist=") + kCreatorVersion);
    Write("\n\n");
    return 0;
}

void CVersionIni::WriteAdapter(const std::string& model)
{
    m_model = text::Lower(model);
    Write("adapter=" + m_model + "\n");
}

int CVersionIni::AddArchive(const std::string& folder, std::string& outName)
{
    const std::string upgradeIni = Join(folder, "upgrade.ini");
    auto value = [&](const char* key) {
        char buf[512];
        GetPrivateProfileStringA("Upgrade", key, "", buf, sizeof buf, upgradeIni.c_str());
        return std::string(buf);
    };
    // The model check comes before the counter moves, so skipped folders leave no gap in the
    // archive numbers.
    if (!text::IEquals(value("adapter"), m_model)) return 1;
    const int n = ++m_counter;
    const std::string num = std::to_string(n);
    Write("version_" + num + "=" + value("version") + "\n");
    Write("version_ex_" + num + "=" + value("version_ex") + "\n");
    outName = BaseName(folder) + ".bin";
    Write("archive_name_" + num + "=" + outName + "\n\n");
    if (IsKx16Family(m_model)) {
        const std::string model = value("model");
        const std::string devices = text::Upper(value("devices"));
        size_t pos = 0;
        // Each device of the comma list collects a "model:number" pair. With model "S" and devices
        // "A,B" as archive 2, both gain "S:2"; if A already held "F:1", it becomes "F:1,S:2".
        for (;;) {
            const size_t comma = devices.find(',', pos);
            const std::string dev = devices.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            const std::string pair = model + ":" + num;
            auto it = m_devices.find(dev);
            if (it == m_devices.end()) m_devices.emplace(dev, pair);
            else it->second += "," + pair;
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
        const uint32_t required = PackFourPart(value("dravist_min_required"));
        if (required > m_maxRequired) m_maxRequired = required;
    }
    return 0;
}

// Both totals must go out before the [Devices] header, because the readers look them up in
// [Version].
int CVersionIni::Close()
{
    if (!m_out) return 0;
    char line[96];
    std::snprintf(line, sizeof line, "\narchives_count=%d\n", m_counter);
    Write(line);
    std::snprintf(line, sizeof line, "\ndravist_min_required=%u,%u,%u,%u\n", m_maxRequired >> 24,
                  (m_maxRequired >> 16) & 0xFF, (m_maxRequired >> 8) & 0xFF, m_maxRequired & 0xFF);
    Write(line);
    Write("\n[Devices]\n\n");
    std::string list;
    if (IsKx16Family(m_model)) {
        for (const auto& [name, pairs] : m_devices) {
            Write(name + "=" + pairs + "\n");
            list += name + ",";
        }
    } else {
        Write("ALL=S:1");
        list = "ALL";
    }
    Write("\n");
    Write("sup_devices=" + list + "\n");
    const bool flushed = std::fflush(m_out.get()) == 0;
    // release() gives up ownership, so the deleter does not close the file a second time.
    const bool closed = std::fclose(m_out.release()) == 0;
    const bool ok = flushed && closed && !m_writeFailed;
    return ok ? 0 : -1;
}

std::string CVersionIni::Read(const char* key, unsigned size, const char* def) const
{
    std::vector<char> buf(size);
    GetPrivateProfileStringA(kSection, key, def, buf.data(), size, m_path.c_str());
    return std::string(buf.data());
}

int CVersionIni::GetAdapterType() const { return AdapterTypeOf(Read("adapter", 40)); }

std::string CVersionIni::GetAdapterKeyword() const { return Read("adapter", 40); }

bool CVersionIni::IsSingleArchive() const
{
    return GetPrivateProfileIntA(kSection, "archives_count", 0, m_path.c_str()) == 0;
}

int CVersionIni::GetArchivesCount() const
{
    const int n = GetPrivateProfileIntA(kSection, "archives_count", 0, m_path.c_str());
    return n <= 0 ? 1 : n;
}

// Only the first letter of modelCode counts. With "F:1,S:2" and "S", the pattern "S:" is found at
// 4, the number runs from 6 to the next comma or the end, and the answer is "2". The first match
// wins, and number is untouched on false.
bool CVersionIni::FindArchiveNumber(const std::string& modelCode, const std::string& device, std::string& number) const
{
    char buf[150];
    GetPrivateProfileStringA(kDevices, text::Upper(device).c_str(), "", buf, sizeof buf, m_path.c_str());
    const std::string value(buf);
    if (value.empty() || modelCode.empty()) return false;
    const std::string pattern = std::string(1, modelCode[0]) + ":";
    const size_t at = value.find(pattern);
    if (at == std::string::npos) return false;
    const size_t start = at + 2;
    const size_t comma = value.find(',', start);
    number = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    return true;
}

// In a single-archive manifest device and model code play no part. When the table lookup fails,
// the outputs stay as they were; when the name is refused, version and versionEx are already
// filled.
int CVersionIni::GetArchive(const std::string& modelCode, const std::string& device, std::string& name,
                            std::string& version, std::string& versionEx) const
{
    if (IsSingleArchive()) {
        name = Read("archive_name", 256);
        version = Read("version", 128);
        versionEx = Read("version_ex", 512);
    } else {
        std::string n;
        if (!FindArchiveNumber(modelCode, device, n)) return -1;
        name = Read(("archive_name_" + n).c_str(), 256);
        version = Read(("version_" + n).c_str(), 128);
        versionEx = Read(("version_ex_" + n).c_str(), 1024);
    }
    // The name becomes a file of the unpack folder: it must stay there.
    if (!IsPlainName(name)) {
        name.clear();
        return -1;
    }
    return 0;
}

void CVersionIni::GetArchivePath(int n, std::string& path) const
{
    const std::string key = IsSingleArchive() ? std::string("archive_name") : "archive_name_" + std::to_string(n);
    const std::string name = Read(key.c_str(), 128);
    path = IsPlainName(name) ? Join(FolderPart(m_path), name) : std::string();
}

std::string CVersionIni::GetArchiveName(int n) const
{
    // The temporary key string lives until the end of the full expression, so c_str() stays valid
    // while Read runs.
    return Read(IsSingleArchive() ? "archive_name" : ("archive_name_" + std::to_string(n)).c_str(), 256);
}

std::string CVersionIni::GetVersionText(int n) const
{
    return Read(IsSingleArchive() ? "version" : ("version_" + std::to_string(n)).c_str(), 128);
}

std::string CVersionIni::GetVersionExText(int n) const
{
    return Read(IsSingleArchive() ? "version_ex" : ("version_ex_" + std::to_string(n)).c_str(), 1024);
}

uint32_t CVersionIni::GetVersionNumber(const std::string& modelCode, const std::string& device) const
{
    std::string text = "0.00";
    if (IsSingleArchive()) text = Read("version", 50, "0.00");
    std::string n;
    // A device table entry takes precedence even in a single-archive manifest. When nothing is
    // found the text is "0.00", which packs to 0.
    if (FindArchiveNumber(modelCode, device, n)) text = Read(("version_" + n).c_str(), 50, "0.00");
    return PackArchiveVersion(text);
}

int CVersionIni::GetSupportedDevices(std::string& list) const
{
    if (IsSingleArchive()) return 1;
    char buf[1024];
    GetPrivateProfileStringA(kDevices, "sup_devices", "", buf, sizeof buf, m_path.c_str());
    list = buf;
    return 0;
}

uint32_t CVersionIni::GetCreatorVersion() const { return PackFourPart(Read("dravist", 64)); }

uint32_t CVersionIni::GetMinRequiredVersion() const { return PackFourPart(Read("dravist_min_required", 64)); }

// The model is chosen after the device because it comes from that device's entry: "S:1,F:2" gives
// "S". A device that the table lacks leaves the model empty.
void CVersionIni::ChooseDefaults(std::string& device, std::string& model) const
{
    if (!device.empty() && !model.empty()) return;
    // A KX12 action upgrades every device with model "S".
    if (GetAdapterType() == kTypeKx12) {
        if (device.empty()) device = "ALL";
        if (model.empty()) model = "S";
        return;
    }
    const auto devices = GetDevices();
    if (device.empty() && !devices.empty()) device = devices.begin()->first;
    if (!model.empty()) return;
    // A KX160 archive is looked up with the first letter of "FULL", as the window's actions are.
    if (GetAdapterType() == kTypeKx160) {
        model = "F";
        return;
    }
    for (const auto& [name, pairs] : devices) {
        if (!text::IEquals(name, device)) continue;
        const size_t colon = pairs.find(':');
        if (colon != std::string::npos) model = pairs.substr(0, colon);
    }
}

std::map<std::string, std::string> CVersionIni::GetDevices() const
{
    std::map<std::string, std::string> out;
    // sup_devices sits in the same section but is the summary list; kept in, ChooseDefaults could
    // take it for a device.
    for (const auto& e : ini::GetSection(m_path, kDevices))
        if (!text::IEquals(e.key, "sup_devices")) out[e.key] = e.value;
    return out;
}
