// The RV05 configuration file and the user configuration block: what is saved loads back the same,
// version 1.0 files gain the header, every wrong signature and length is refused with the record
// untouched, and a save that fails keeps the file saved before.
#include "TestEnv.h"

#include "discovery/Rv05FoundInfo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using testenv::ReadFile;
using testenv::ScratchDir;
using testenv::WriteFile;

// Builds a filled record whose address and user block depend on the seed: equal seeds give equal
// records, and different seeds give records that can be told apart.
CRv05FoundInfo Sample(uint8_t seed)
{
    CRv05FoundInfo r;
    // The first octet sits in the lowest byte: 0x0A00A8C0 reads C0 A8 00 0A from the low end,
    // which is 192.168.0.10. The seed is added to the top byte, the last octet, so seed 3 gives
    // 192.168.0.13.
    r.SetIpValue(0x0A00A8C0u + (uint32_t(seed) << 24));  // 192.168.0.(10 + seed)
    r.SetNetmaskValue(0x00FFFFFF);
    r.SetGatewayValue(0x0100A8C0);
    r.SetDhcp(2);
    r.m_dhcp = 1;
    r.m_modeFlag = 1;
    r.SetPortSettings(1, 115200, 0x0B, 1);
    r.SetPortSettings(2, 4800, 0x1C, 2);
    // The cast keeps the value modulo 256. As 31 is odd, the pattern repeats only after 256 bytes,
    // so a block shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < sizeof r.m_userConfig; ++i) r.m_userConfig[i] = uint8_t(i * 31 + seed);
    return r;
}

// Compares the fields that have to survive a save and a load; m_appVersionNumber, for one, is not
// among them. The address texts are compared up to their terminator, so leftover bytes behind it
// do not matter.
bool SameFileContents(const CRv05FoundInfo& a, const CRv05FoundInfo& b)
{
    return std::strcmp(a.m_ip, b.m_ip) == 0 && std::strcmp(a.m_netmask, b.m_netmask) == 0 &&
           std::strcmp(a.m_gateway, b.m_gateway) == 0 && a.m_dhcp == b.m_dhcp && a.m_modeFlag == b.m_modeFlag &&
           a.m_ipMode == b.m_ipMode && a.m_ipValue == b.m_ipValue && a.m_netmaskValue == b.m_netmaskValue &&
           a.m_gatewayValue == b.m_gatewayValue && std::memcmp(&a.m_port1, &b.m_port1, 8) == 0 &&
           std::memcmp(&a.m_port2, &b.m_port2, 8) == 0 &&
           std::memcmp(a.m_userConfig, b.m_userConfig, sizeof a.m_userConfig) == 0;
}

TEST(Rv05ConfigFile, SavedAndLoadedAgainIsTheSame)
{
    ScratchDir dir;
    CRv05FoundInfo saved = Sample(3);
    ASSERT_TRUE(saved.SaveConfigFile((dir / "a.cfg").c_str()));
    std::string bytes = ReadFile(dir / "a.cfg");
    ASSERT_EQ(bytes.size(), CRv05FoundInfo::kFileSize11);
    // c_str() stops at the first zero byte, so this also shows that the signature is terminated
    // within its 20 byte field. The address text follows at offset 20.
    EXPECT_EQ(std::string(bytes.c_str()), "RV05CFGFILE_1_1");
    EXPECT_EQ(bytes.substr(20, 12), std::string("192.168.0.13"));
    CRv05FoundInfo loaded;
    ASSERT_TRUE(loaded.LoadConfigFile((dir / "a.cfg").c_str()));
    EXPECT_TRUE(SameFileContents(saved, loaded));
}

TEST(Rv05ConfigFile, Version10GetsTheHeaderAndKeepsTheRestOfTheBlock)
{
    ScratchDir dir;
    // A version 1.0 file made by hand: signature at 0, address text at 20, user block from 120 on.
    // The zero fill terminates the two texts.
    std::string file(CRv05FoundInfo::kFileSize10, '\0');
    std::memcpy(&file[0], "RV05CFGFILE_1_0", 15);
    std::memcpy(&file[20], "10.1.2.3", 8);
    for (size_t i = 120; i < file.size(); ++i) file[i] = char(i * 5);
    ASSERT_TRUE(WriteFile(dir / "old.cfg", file));
    CRv05FoundInfo r;
    // The 0xAB fill marks what loading does not write. The header takes 2 + 16 = 18 bytes and the
    // file supplies 5309, so from offset 5327 on the fill must still be there.
    std::memset(r.m_userConfig, 0xAB, sizeof r.m_userConfig);
    ASSERT_TRUE(r.LoadConfigFile((dir / "old.cfg").c_str()));
    EXPECT_STREQ(r.m_ip, "10.1.2.3");
    EXPECT_EQ(r.m_userConfig[0], 1);
    EXPECT_EQ(r.m_userConfig[1], 1);
    EXPECT_EQ(std::memcmp(r.m_userConfig + 2, "Varnok-RV05Conf\0", 16), 0);
    EXPECT_EQ(std::memcmp(r.m_userConfig + 18, file.data() + 120, 5309), 0);
    for (size_t i = 18 + 5309; i < sizeof r.m_userConfig; ++i) ASSERT_EQ(r.m_userConfig[i], 0xAB) << i;
}

TEST(Rv05ConfigFile, WrongSignaturesAndLengthsLeaveTheRecordAlone)
{
    ScratchDir dir;
    CRv05FoundInfo good = Sample(1);
    ASSERT_TRUE(good.SaveConfigFile((dir / "good.cfg").c_str()));
    const std::string v11 = ReadFile(dir / "good.cfg");
    std::string v10(CRv05FoundInfo::kFileSize10, '\0');
    std::memcpy(&v10[0], "RV05CFGFILE_1_0", 15);
    // Puts another signature on a valid 1.1 file. All 20 bytes are cleared first, so nothing of
    // the old signature remains behind a shorter one, and the length stays right, leaving the
    // signature as the only reason to refuse.
    auto withSig = [&](const char* sig) {
        std::string s = v11;
        std::memset(&s[0], 0, 20);
        std::memcpy(&s[0], sig, std::strlen(sig));
        return s;
    };
    struct Case
    {
        const char* what;
        std::string bytes;
    };
    // The length has to fit the version that the signature names: a 1.0 signature on a file of 1.1
    // length is refused although each is valid by itself.
    const Case cases[] = {
        {"empty", ""},
        {"signature cut", v11.substr(0, 19)},
        {"signature only", v11.substr(0, 20)},
        {"1.1 cut after 4000 bytes", v11.substr(0, 4000)},
        {"1.1 one byte short", v11.substr(0, v11.size() - 1)},
        {"1.1 one byte long", v11 + "x"},
        {"1.0 one byte short", v10.substr(0, v10.size() - 1)},
        {"1.0 one byte long", v10 + "x"},
        {"1.0 signature on a 1.1 length", withSig("RV05CFGFILE_1_0")},
        {"version 1.2", withSig("RV05CFGFILE_1_2")},
        {"signature with a tail", withSig("RV05CFGFILE_1_1x")},
        {"lower case", withSig("rv05cfgfile_1_1")},
        {"no signature", withSig("")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFile(dir / "bad.cfg", c.bytes));
        // The record starts from seed 9 while the 1.1 bytes come from seed 1, so address or block
        // data taken over before the refusal would show up as a difference.
        CRv05FoundInfo r = Sample(9), before = Sample(9);
        EXPECT_FALSE(r.LoadConfigFile((dir / "bad.cfg").c_str())) << c.what;
        EXPECT_TRUE(SameFileContents(r, before)) << c.what;
    }
    CRv05FoundInfo r;
    EXPECT_FALSE(r.LoadConfigFile((dir / "missing.cfg").c_str()));
}

TEST(Rv05ConfigFile, AFailedSaveKeepsTheFileSavedBefore)
{
    ScratchDir dir;
    std::string path = dir / "keep.cfg";
    ASSERT_TRUE(Sample(1).SaveConfigFile(path.c_str()));
    const std::string before = ReadFile(path);
    // A file size limit cuts the next write short, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal
    // would end the whole test program.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered, so the old value can be restored without special rights.
    // 4000 bytes are less than the user block alone, so the save cannot complete.
    small.rlim_cur = 4000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool saved = Sample(2).SaveConfigFile(path.c_str());
    // The limit applies to the whole process, so it is lifted before the checks and before
    // anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadFile(path), before);
    // Nothing is left beside it.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(Sample(2).SaveConfigFile((dir / "no/such/folder.cfg").c_str()));
}

TEST(Rv05UserConfig, HeaderFromTheApplicationVersion)
{
    std::vector<uint8_t> plain(CRv05FoundInfo::kUserConfigSize);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i + 1);
    struct Case
    {
        uint16_t version;
        uint8_t minor;
    };
    for (Case c : {Case{0x0200, 1}, Case{0x0201, 2}, Case{0x0300, 2}}) {
        CRv05FoundInfo r;
        // The version must be set before SetUserConfig, which derives the second header byte from
        // it: 0x0200 gives 1, while 0x0201 and 0x0300 give 2.
        r.m_appVersionNumber = c.version;
        r.SetUserConfig(plain.data(), plain.size());
        EXPECT_EQ(r.m_userConfig[0], 1) << c.version;
        EXPECT_EQ(r.m_userConfig[1], c.minor) << c.version;
        EXPECT_EQ(std::memcmp(r.m_userConfig + 2, "Varnok-RV05Conf\0", 16), 0);
        // A plain block moves behind the 18 byte header, and its first 5309 bytes are kept.
        EXPECT_EQ(std::memcmp(r.m_userConfig + 18, plain.data(), 5309), 0);
    }
    // A block that carries the signature is taken as it is.
    std::vector<uint8_t> block = plain;
    // The 7 differs from both values the header gets above, so finding it unchanged shows that no
    // new header was written.
    block[0] = 1, block[1] = 7;
    std::memcpy(&block[2], "Varnok-RV05Conf", 15);
    CRv05FoundInfo r;
    r.SetUserConfig(block.data(), block.size());
    EXPECT_EQ(std::memcmp(r.m_userConfig, block.data(), block.size()), 0);
}

} // namespace
