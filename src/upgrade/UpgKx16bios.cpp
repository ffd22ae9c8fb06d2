#include "upgrade/UpgKx16bios.h"

#include "app/CtrlInfoLog.h"
#include "base/TmpFileManager.h"
#include "upgrade/Tools.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// The placeholder is both the search pattern and the measure of the field's width, so a
// replacement never shifts the bytes after it.
struct TemplateField
{
    const char* placeholder;
    const char* prefix;   // the text before the value
};

// In image order: each field is searched after the previous one, in the same block.
const TemplateField kAddress{"ADDRESS=$$$.$$$.$$$.$$$", "ADDRESS="};
const TemplateField kNetmask{"NETMASK=$$$.$$$.$$$.$$$", "NETMASK="};
const TemplateField kGateway{"GATEWAY=$$$.$$$.$$$.$$$", "GATEWAY="};
const TemplateField kDhcp{"DHCP=$", "DHCP="};
const TemplateField kMemory{"TCPIPMEM=$$$", "TCPIPMEM="};

constexpr size_t kAddressWidth = 15;

// The field's text, exactly as wide as its placeholder; empty when the value does not fit.
std::string AddressField(const TemplateField& f, const char* value)
{
    std::string v = value ? value : "";
    if (v.size() > kAddressWidth) return std::string();
    v.resize(kAddressWidth, ' ');
    return f.prefix + v;
}

// Finds the placeholder in block bytes [from, size) and overwrites it with text of the same width.
// The position of the field, or -1.
long Overwrite(CDataBlock& block, long from, const TemplateField& f, const std::string& text)
{
    size_t width = std::strlen(f.placeholder);
    // A negative from is refused, so a failed search passes its -1 through the calls chained after
    // it.
    if (text.size() != width || from < 0 || from > block.GetSize()) return -1;
    long pos = CTools::FindBytes(block.GetData() + from, static_cast<size_t>(block.GetSize() - from),
                                 f.placeholder, width);
    if (pos < 0) return -1;
    // FindBytes counts from the start of the searched range; this makes the position relative to
    // the block again.
    pos += from;
    std::memcpy(block.GetData() + pos, text.data(), width);
    return pos;
}

} // namespace

CUpgKx16bios::CUpgKx16bios() = default;
CUpgKx16bios::~CUpgKx16bios() = default;

std::string CUpgKx16bios::GetToolPath() const
{
    std::string folder = m_toolFolder.empty() ? CTools::GetAppDirectory() : m_toolFolder;
    return folder + "/" + kToolName;
}

// Answers 1 with the new file's number in outNumber, or 0 with outNumber at -1. The source image
// file is not written to; on success the new file is left for the caller.
int CUpgKx16bios::PrepareImage(int image, int& outNumber, const char* address, const char* netmask,
                               const char* gateway, int dhcp, int memory)
{
    outNumber = -1;
    if (!theTmpFiles) return 0;
    const char* imagePath = theTmpFiles->GetName(image);
    if (!imagePath || !*imagePath || !m_bios.LoadHex(imagePath)) return 0;

    const std::string addressText = AddressField(kAddress, address);
    const std::string netmaskText = AddressField(kNetmask, netmask);
    const std::string gatewayText = AddressField(kGateway, gateway);
    if (addressText.empty() || netmaskText.empty() || gatewayText.empty()) return 0;
    // The field holds three digits: 64 becomes "064", while 1000 would need a fourth.
    if (memory < 0 || memory > 999) return 0;
    char dhcpText[8], memoryText[16];
    std::snprintf(dhcpText, sizeof dhcpText, "DHCP=%c", dhcp > 0 ? '1' : '0');
    std::snprintf(memoryText, sizeof memoryText, "TCPIPMEM=%03d", memory);

    // The template sits near the end of the image: search from the last block to the first.
    CDataBlock* block = nullptr;
    long pos = -1;
    for (int i = m_bios.GetCount() - 1; i >= 0 && pos < 0; --i) {
        CDataBlock* b = m_bios.GetBlock(i);
        if (!b || !b->IsValid()) return 0;
        // Only blocks of type 0 are searched for the template.
        if (b->GetType() != 0) continue;
        pos = Overwrite(*b, 0, kAddress, addressText);
        if (pos >= 0) block = b;
    }
    if (!block) return 0;

    // Each search starts at the field before it, so the order must match the image. One missing
    // field leaves pos at -1 to the end, and nothing is saved.
    pos = Overwrite(*block, pos, kNetmask, netmaskText);
    pos = Overwrite(*block, pos, kGateway, gatewayText);
    pos = Overwrite(*block, pos, kDhcp, dhcpText);
    pos = Overwrite(*block, pos, kMemory, memoryText);
    if (pos < 0) return 0;

    int out = theTmpFiles->CreateTmpFile("mh");
    const char* outPath = theTmpFiles->GetName(out);
    if (out < 0 || !outPath || !*outPath || !m_bios.SaveHex(outPath)) {
        theTmpFiles->Delete(out);
        return 0;
    }
    outNumber = out;
    return 1;
}

int CUpgKx16bios::LoadBios(int image, const char* serial, const char* address)
{
    if (!theTmpFiles) return -1;
    const char* imagePath = theTmpFiles->GetName(image);
    if (!imagePath || !*imagePath) return 1;
    const std::string imageText = imagePath;
    int logNumber = theTmpFiles->CreateTmpFile("lg");
    const char* logPath = theTmpFiles->GetName(logNumber);
    if (logNumber < 0 || !logPath || !*logPath) return 1;
    const std::string logText = logPath;

    std::vector<std::string> args{GetToolPath(), "program", std::string("/net:") + (address ? address : "")};
    if (serial && *serial) args.push_back(std::string("/nofind:") + serial);
    args.push_back("/file:" + imageText);
    args.push_back("/log:" + logText);

    CTools tools;
    int r = tools.RunChipTool(args);
    if (r < 0) return r;

    std::ifstream log(logText);
    std::string line;
    while (std::getline(log, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        LogLine(kLogProgress, line);
        if (line.find("Error in transfer") != std::string::npos) r = 1;
    }
    return r;
}
