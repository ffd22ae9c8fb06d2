// LoadConfigFile over arbitrary files: no crash; a refused file leaves the record as it was, a taken
// one leaves every address text ending inside its field.
#include "discovery/Rv05FoundInfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path = [] {
        const char* t = std::getenv("TMPDIR");
        std::string p = std::string(t && *t ? t : "/tmp") + "/fuzz-rv05cfg-" + std::to_string(getpid());
        return p;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    CRv05FoundInfo r;
    std::memset(r.m_userConfig, 0x5C, sizeof r.m_userConfig);
    r.SetIpValue(0x0100007F);
    CRv05FoundInfo before = r;
    bool ok = r.LoadConfigFile(path.c_str());
    ::unlink(path.c_str());
    if (!ok) {
        if (std::memcmp(r.m_userConfig, before.m_userConfig, sizeof r.m_userConfig) != 0 ||
            std::strcmp(r.m_ip, before.m_ip) != 0 || r.m_ipValue != before.m_ipValue)
            std::abort();
        return 0;
    }
    for (const char* t : {r.m_ip, r.m_netmask, r.m_gateway})
        if (strnlen(t, CBaseFoundInfo::kAddressSize) >= CBaseFoundInfo::kAddressSize) std::abort();
    return 0;
}
