// A converter's user configuration bytes as the program takes them (SetUserConfig) and shows them:
// no crash; the block holds the bytes as sent, behind the header the program adds when they come
// without one; the block composed back from the regions the windows keep is the block itself,
// byte for byte; and the configuration file keeps it.
#include "discovery/Rv05FoundInfo.h"
#include "rv05/RvUserConfig.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const uint16_t appVersion = uint16_t(data[0] << 8 | data[1]);
    const uint8_t* bytes = data + 2;
    const size_t n = size - 2;
    const size_t kSize = CRv05FoundInfo::kUserConfigSize;

    // The header the program writes itself, with its signature.
    CRv05FoundInfo plain;
    plain.m_appVersionNumber = appVersion;
    plain.SetUserConfig(bytes, 0);
    const std::string signature(reinterpret_cast<const char*>(plain.m_userConfig + 2),
                                strnlen(reinterpret_cast<const char*>(plain.m_userConfig + 2), 16));

    CRv05FoundInfo rec;
    rec.m_appVersionNumber = appVersion;
    std::vector<uint8_t> old(rec.m_userConfig, rec.m_userConfig + kSize);
    rec.SetUserConfig(bytes, n);
    const uint8_t* block = rec.m_userConfig;
    const size_t kept = n < kSize ? n : kSize;
    const bool whole = n >= 2 + signature.size() && std::memcmp(bytes + 2, signature.data(), signature.size()) == 0;
    if (whole) {
        if (std::memcmp(block, bytes, kept) != 0) std::abort();
    } else {
        const size_t body = n < CRv05FoundInfo::kBlockDataSize ? n : CRv05FoundInfo::kBlockDataSize;
        if (std::memcmp(block + CRv05FoundInfo::kBlockHeaderSize, bytes, body) != 0) std::abort();
        if (std::memcmp(block, plain.m_userConfig, CRv05FoundInfo::kBlockHeaderSize) != 0) std::abort();
        if (block[0] != 1 || (block[1] != 1 && block[1] != 2)) std::abort();
    }

    // What the windows show and send back.
    CRvUserConfig::VersionText(block);
    CRvUserConfig::IsKnownVersion(block);
    const uint8_t* di = block + CRvUserConfig::kDiBlock;
    for (int input = 0; input < int(CRvUserConfig::kDiInputs); ++input)
        if (CRvUserConfig::DiName(di, input).size() > 19) std::abort();
    std::vector<uint8_t> out(kSize, 0);
    CRvUserConfig::Compose(out.data(), block, block + CRvUserConfig::kServerData,
                           CRvUserConfig::Get32(block, CRvUserConfig::kPacketTimeout),
                           CRvUserConfig::Get32(block, CRvUserConfig::kCharTimeout), block + CRvUserConfig::kEventData,
                           di, block + CRvUserConfig::kFilterData);
    if (std::memcmp(out.data(), block, kSize) != 0) std::abort();

    // Through the configuration file and back.
    static const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                    "/fuzz_rv05_userconfig." + std::to_string(::getpid()) + ".cfg";
    if (rec.SaveConfigFile(path.c_str())) {
        CRv05FoundInfo back;
        if (!back.LoadConfigFile(path.c_str())) std::abort();
        if (std::memcmp(back.m_userConfig, block, kSize) != 0) std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
