// The interpreter's RV05 steps: the system parameters of a prepare line and the firmware load, both
// from the request that the action's parameter text carries.
#include "upgrade/ProcessUpg.h"

#include "rv05/NEUpgTools.h"

#include <cctype>
#include <cstring>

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
    int r = CNEUpgTools().SetSystemParameters(request);
    std::memset(&request, 0, sizeof request);
    // A confirmed restart is as good as an unconfirmed one: the script goes on.
    return r == 0 || r == 1 ? 0 : -1;
}

int CProcessUpg::UpgradeFirmwareRv05(const std::string& fileName)
{
    tagRV05SYSPARAMS request;
    std::memcpy(&request, m_szParamText, sizeof request);
    int r = CNEUpgTools().UpgradeFirmware(fileName.c_str(), request);
    std::memset(&request, 0, sizeof request);
    return r == 0 ? 0 : -1;
}
