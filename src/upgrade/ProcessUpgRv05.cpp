// The interpreter's RV05 steps: the system parameters of a prepare line and the firmware load, both
// from the request that the action's parameter text carries.
#include "upgrade/ProcessUpg.h"

#include "app/CtrlInfoLog.h"
#include "archive/tpack/TPack.h"
#include "base/TmpFile.h"
#include "base/UniqueFd.h"
#include "rv05/NEUpgTools.h"
#include "upgrade/UpgPlan.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// A firmware file that starts with "RV05FW" carries its version word at offset 8: ", firmware
// 03.10", or "" for a file without the mark.
std::string FirmwareFileVersion(const char* path)
{
    constexpr char kMark[] = "RV05FW";
    constexpr size_t kVersionAt = 8;
    unsigned char head[kVersionAt + 4] = {};
    CUniqueFile f(std::fopen(path, "rb"));
    if (!f || std::fread(head, 1, sizeof head, f.get()) != sizeof head || std::memcmp(head, kMark, 6) != 0) return "";
    const uint32_t word = head[kVersionAt] | head[kVersionAt + 1] << 8 | head[kVersionAt + 2] << 16 |
                          static_cast<uint32_t>(head[kVersionAt + 3]) << 24;
    char text[16] = {};
    CRv05FoundInfo::FormatVersion(word, text, sizeof text);
    return std::string(", firmware ") + text;
}

} // namespace

void CProcessUpg::SetAdapterRequest(const void* request, size_t size)
{
    std::memset(m_szParamText, 0, sizeof m_szParamText);
    if (request) std::memcpy(m_szParamText, request, size < sizeof m_szParamText ? size : sizeof m_szParamText);
}

int CProcessUpg::PrepareRv05(const std::string& args)
{
    std::string name = args.substr(0, CNEUpgTools::kNameMax);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The blank the argument text ends with is no part of the name.
    while (!name.empty() && name.back() == ' ') name.pop_back();
    tagRV05SYSPARAMS request;
    std::memcpy(&request, m_szParamText, sizeof request);
    std::memset(request.name, 0, sizeof request.name);
    std::memcpy(request.name, name.data(), name.size());
    std::memcpy(m_szParamText, &request, sizeof request);
    if (m_bDryRun) {
        std::string now, firmware;
        const int read = CNEUpgTools().ReadForPlan(request, now, firmware);
        std::memset(&request, 0, sizeof request);
        if (read != 0) return -1;
        m_plan->Step("set the converter's name to \"" + name + "\" (now \"" + now +
                     "\"), its normal mode, and save and restart it");
        return 0;
    }
    int r = CNEUpgTools().SetSystemParameters(request);
    std::memset(&request, 0, sizeof request);
    // A confirmed restart is as good as an unconfirmed one: the script goes on.
    return r == 0 || r == 1 ? 0 : -1;
}

int CProcessUpg::UpgradeFirmwareRv05(const std::string& fileName)
{
    tagRV05SYSPARAMS request;
    std::memcpy(&request, m_szParamText, sizeof request);
    if (m_bDryRun) {
        const int r = PlanFirmwareRv05(fileName, request);
        std::memset(&request, 0, sizeof request);
        return r;
    }
    int r = CNEUpgTools().UpgradeFirmware(fileName.c_str(), request);
    std::memset(&request, 0, sizeof request);
    return r == 0 ? 0 : -1;
}

int CProcessUpg::PlanFirmwareRv05(const std::string& fileName, const tagRV05SYSPARAMS& request)
{
    // As the load does first: the file out of the inner archive, whole.
    CTmpFile image("fu");
    struct stat st {};
    if (!image.Valid() || !TPack_GetArchiveFile(image.Path(), fileName.c_str()) || ::stat(image.Path(), &st) != 0) {
        LogLine(kLogError, "The firmware " + fileName + " is not in the archive");
        return -1;
    }
    std::string name, firmware;
    if (CNEUpgTools().ReadForPlan(request, name, firmware) != 0) return -1;
    m_plan->Step("load the firmware " + fileName + " (" + std::to_string(st.st_size) + " bytes" +
                 FirmwareFileVersion(image.Path()) + ") into the converter (it runs firmware " + firmware + ")");
    return 0;
}
