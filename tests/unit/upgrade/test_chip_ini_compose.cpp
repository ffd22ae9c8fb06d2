// Composing a new chip.ini from a template, the adapter's own file and the device defaults.
#include "TestEnv.h"

#include "base/IniFile.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

namespace {

using testenv::ReadFile;
using testenv::ScratchDir;
using testenv::WriteFile;

// There is no GATEWAY and no TELNET section here, so either of them in the result must have come
// from the adapter's file.
const char* kTemplate =
    "; start-up configuration\r\n"
    "[IP]\r\n"
    "ADDRESS=10.0.0.5\r\n"
    "NETMASK=255.0.0.0\r\n"
    "DHCP=0\r\n"
    "DNSIP=10.0.0.250\r\n"
    "[SERIAL]\r\n"
    "TYPE=RS485\r\n"
    "BAUDRATE=19200\r\n"
    "TIMEOUT=300\r\n"
    "[DEVICE01]\r\n"
    "ACTIVE=0\r\n"
    "PROT=NONE\r\n";

std::string Value(const std::string& file, const char* section, const char* key)
{
    // The default text tells a key that is absent from one that is present but empty.
    return ini::GetString(file, section, key, "<missing>");
}

TEST(ChipIniCompose, AdapterNetworkKeysReplaceTheTemplatesAndOnlyThose)
{
    ScratchDir dir;
    const std::string adapter = dir / "adapter.ini", fresh = dir / "new.ini";
    // No DNSIP of its own; an empty GATEWAY is no value.
    ASSERT_TRUE(WriteFile(adapter, "[ip]\nADDRESS = 192.168.7.31\ndhcp=1\nGATEWAY=\n[TELNET]\nUSER0=x\n"));
    ASSERT_TRUE(WriteFile(fresh, kTemplate));

    // The adapter's file writes ip and dhcp in small letters and puts spaces around an equals
    // sign. The keys must be found all the same and replace the values under the template's own
    // names.
    CUpgKx16files::CopyNetworkKeys(adapter.c_str(), fresh.c_str());

    EXPECT_EQ(Value(fresh, "IP", "ADDRESS"), "192.168.7.31");
    EXPECT_EQ(Value(fresh, "IP", "DHCP"), "1");
    EXPECT_EQ(Value(fresh, "IP", "DNSIP"), "10.0.0.250");
    EXPECT_EQ(Value(fresh, "IP", "NETMASK"), "255.0.0.0");
    EXPECT_EQ(Value(fresh, "IP", "GATEWAY"), "<missing>");
    // USER0 is in the adapter's file but outside the network section, so it is not copied.
    EXPECT_EQ(Value(fresh, "TELNET", "USER0"), "<missing>");
    // The rest of the template is kept line for line.
    EXPECT_NE(ReadFile(fresh).find("; start-up configuration"), std::string::npos);
    EXPECT_EQ(Value(fresh, "SERIAL", "BAUDRATE"), "19200");
}

TEST(ChipIniCompose, MissingAdapterFileChangesNothing)
{
    ScratchDir dir;
    const std::string fresh = dir / "new.ini";
    ASSERT_TRUE(WriteFile(fresh, kTemplate));
    // This path is never created. The comparison below covers the whole text, so even a rewrite
    // that changed only the line ends would fail.
    CUpgKx16files::CopyNetworkKeys((dir / "never-fetched.tmp").c_str(), fresh.c_str());
    EXPECT_EQ(ReadFile(fresh), kTemplate);
}

TEST(ChipIniCompose, DeviceDefaultsFoundWhateverTheCaseAndEmptyValuesKeepTheTemplate)
{
    ScratchDir dir;
    const std::string defaults = dir / "defaults.ini", fresh = dir / "new.ini";
    const std::string longDescr(60, 'd');
    // Other_SERIAL comes first as a decoy with the same key. The 60 characters of DESCR are more
    // than is read from a value.
    ASSERT_TRUE(WriteFile(defaults, "[Other_SERIAL]\nTYPE=RS232\n"
                                    "[meter_serial]\nTYPE=RS232\nBAUDRATE=\nPOOLING=500\nBADPACKETS=3\n"
                                    "[METER_dev]\nPROT=MODBUS\nADDR=17\nDESCR=" + longDescr + "\n"));
    ASSERT_TRUE(WriteFile(fresh, kTemplate));

    // The device's name is joined with _SERIAL and _DEV to find its two sections, whatever their
    // case.
    ASSERT_EQ(CUpgKx16files::WriteDeviceDefaults(defaults.c_str(), fresh.c_str(), "Meter"), 0);

    EXPECT_EQ(Value(fresh, "SERIAL", "TYPE"), "RS232");
    EXPECT_EQ(Value(fresh, "SERIAL", "BAUDRATE"), "19200");  // empty default: template's value
    // POOLING and BADPACKETS are not in the template, so the call adds keys as well as replacing
    // them.
    EXPECT_EQ(Value(fresh, "SERIAL", "POOLING"), "500");
    EXPECT_EQ(Value(fresh, "SERIAL", "BADPACKETS"), "3");
    EXPECT_EQ(Value(fresh, "SERIAL", "TIMEOUT"), "300");     // not in the defaults
    // ACTIVE is not among the defaults. The call itself turns the template's 0 into 1.
    EXPECT_EQ(Value(fresh, "DEVICE01", "ACTIVE"), "1");
    EXPECT_EQ(Value(fresh, "DEVICE01", "PROT"), "MODBUS");
    EXPECT_EQ(Value(fresh, "DEVICE01", "ADDR"), "17");
    EXPECT_EQ(Value(fresh, "DEVICE01", "DESCR"), std::string(49, 'd'));  // values are read 49 at most
    EXPECT_EQ(Value(fresh, "IP", "ADDRESS"), "10.0.0.5");
}

TEST(ChipIniCompose, UnknownDeviceLeavesTheFileAsItWas)
{
    ScratchDir dir;
    const std::string defaults = dir / "defaults.ini", fresh = dir / "new.ini";
    // A device section that exists but is empty counts as missing too.
    ASSERT_TRUE(WriteFile(defaults, "[Meter_SERIAL]\n[Meter_DEV]\nPROT=MODBUS\n"));
    ASSERT_TRUE(WriteFile(fresh, kTemplate));
    // Meter_DEV has a value, but without a filled Meter_SERIAL nothing is written, not even the
    // device part. Pump has no section at all and gives the same result.
    EXPECT_EQ(CUpgKx16files::WriteDeviceDefaults(defaults.c_str(), fresh.c_str(), "Meter"), -1);
    EXPECT_EQ(CUpgKx16files::WriteDeviceDefaults(defaults.c_str(), fresh.c_str(), "Pump"), -1);
    EXPECT_EQ(ReadFile(fresh), kTemplate);
}

} // namespace
