// Found-adapter records and the found list.
#include "discovery/FoundAdapterList.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Rv05FoundInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {

// A setter keeps what fits its array and ends it with a zero: 39 characters of name, 15 of serial,
// 19 of address, 15 of model and 24 of target.
TEST(FoundRecords, SettersCutAndTerminate)
{
    CKx16FoundInfo r;
    std::string fifty(50, 'a');
    r.SetName(fifty.c_str());
    EXPECT_EQ(std::string(r.m_name), fifty.substr(0, 39));
    r.SetSerial("1234567890123456789");
    EXPECT_STREQ(r.m_serial, "123456789012345");
    r.SetIp("100.100.100.100.100.100");
    EXPECT_EQ(std::strlen(r.m_ip), 19u);
    r.SetModel("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(r.m_model, "ABCDEFGHIJKLMNO");
    r.SetTarget("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_STREQ(r.m_target, "ABCDEFGHIJKLMNOPQRSTUVWX");
    // Null clears the field; the earlier serial must not stay behind.
    r.SetSerial(nullptr);
    EXPECT_STREQ(r.m_serial, "");
    r.SetIp("10.0.0.1");
    r.SetSerial("A1");
    EXPECT_EQ(r.ListText(), "10.0.0.1 - A1");
}

TEST(FoundRecords, OnlyTheConverterHasAConfigurationFile)
{
    CBaseFoundInfo base;
    CKx16FoundInfo kx;
    EXPECT_FALSE(base.SaveConfigFile("/nonexistent/x"));
    EXPECT_FALSE(base.LoadConfigFile("/nonexistent/x"));
    EXPECT_FALSE(kx.SaveConfigFile("/nonexistent/x"));
    EXPECT_FALSE(kx.LoadConfigFile("/nonexistent/x"));
}

TEST(Rv05Record, DefaultsAndDhcpAsIpMode)
{
    CRv05FoundInfo r;
    EXPECT_EQ(r.m_subnetCheck, 1);
    EXPECT_EQ(r.m_handle, -1);
    // Starts true so that the false below proves the call wrote it.
    bool attached = true;
    EXPECT_EQ(r.IsLoggedIn(&attached), 0);
    EXPECT_FALSE(attached);
    // Called through the base reference, as code that holds records by their base type does; both
    // the flag and m_ipMode must still follow.
    CBaseFoundInfo& base = r;
    base.SetDhcp(1);
    EXPECT_EQ(r.m_dhcp, 1);
    EXPECT_EQ(r.m_ipMode, 1);
    // Login and connection are separate answers: with 0 and 7 the record is attached but not
    // logged in, and with 1 and 7 it is both.
    r.SetConnection(0, 7);
    EXPECT_EQ(r.IsLoggedIn(&attached), 0);
    EXPECT_TRUE(attached);
    r.SetConnection(1, 7);
    EXPECT_EQ(r.IsLoggedIn(), 1);
}

// The result is major * 256 + minor, and the text pads both to two decimal digits. The form is
// chosen from the bits of the word itself, so the cases stand on both sides of that choice.
TEST(Rv05Record, VersionWordsInBothForms)
{
    char text[16];
    // Plain: major in byte 2, minor in byte 0.
    EXPECT_EQ(CRv05FoundInfo::FormatVersion(0x00020001, text, sizeof text), 0x0201);
    EXPECT_STREQ(text, "02.01");
    // Two decimal digits per byte: major in byte 3, minor in byte 2.
    EXPECT_EQ(CRv05FoundInfo::FormatVersion(0x02100000, text, sizeof text), 0x020A);
    // Byte 2 is 0x10, read as decimal ten: the text ends in 10 and the number in 0x0A.
    EXPECT_STREQ(text, "02.10");
    // A bit of the mask in byte 1 alone also means decimal digits: 00.02, not the plain 02.00.
    EXPECT_EQ(CRv05FoundInfo::FormatVersion(0x00020100, text, sizeof text), 0x0002);
    EXPECT_STREQ(text, "00.02");
    // Bytes 2 and 0 alone are taken as they are, however large.
    EXPECT_EQ(CRv05FoundInfo::FormatVersion(0x00FF00FF, text, sizeof text), 0xFFFF);
    EXPECT_STREQ(text, "255.255");
    EXPECT_EQ(CRv05FoundInfo::FormatVersion(0x99990000, text, sizeof text), 99 * 256 + 99);
    EXPECT_STREQ(text, "99.99");
    CRv05FoundInfo r;
    // The first two words may come in different forms: 0x00010003 is plain, giving 01.03, while
    // 0x01250000 holds decimal digits, giving 01.25. The third is shown as eight hex digits.
    r.SetKernelInfo(0x00010003, 0x01250000, 0xDEADBEEF);
    EXPECT_STREQ(r.m_firmwareVersion, "01.03");
    EXPECT_STREQ(r.m_biosVersion, "01.25");
    EXPECT_STREQ(r.m_kernelId, "DEADBEEF");
}

// The entry holds a low-byte-first word at 0, the model code at 4, the address at 12 and the MAC
// at 20. The serial is the MAC without its first byte, in hex with no colons.
TEST(Rv05Record, DeviceEntryGivesModelMacAndSerial)
{
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize] = {};
    entry[0] = 0x78; entry[1] = 0x56; entry[2] = 0x34; entry[3] = 0x12;
    entry[4] = 0x10; entry[5] = 0xC1;  // 0xC110: not a known model
    entry[12] = 127; entry[13] = 0; entry[14] = 0; entry[15] = 9;
    const uint8_t mac[6] = {0x00, 0x90, 0xE8, 0x1a, 0x2b, 0x3c};
    std::memcpy(entry + 20, mac, 6);
    CRv05FoundInfo r;
    r.FillFromDeviceEntry(entry);
    EXPECT_STREQ(r.m_modelName, "Unknown");
    EXPECT_STREQ(r.m_macText, "00:90:E8:1A:2B:3C");
    EXPECT_STREQ(r.m_serial, "90E81A2B3C");
    EXPECT_EQ(r.EntryWord0(), 0x12345678u);
    EXPECT_EQ(std::memcmp(r.m_deviceEntry, entry, sizeof entry), 0);
    // The value goes from one method to the other unchanged, so both must agree on its byte order:
    // 127, 0, 0, 9 comes out as 127.0.0.9.
    r.SetIpValue(r.EntryIpValue());
    EXPECT_STREQ(r.m_ip, "127.0.0.9");
    // The same record is filled again, so the new code 0xC129 must replace the name "Unknown".
    entry[4] = 0x29;
    entry[5] = 0xC1;
    r.FillFromDeviceEntry(entry);
    EXPECT_STREQ(r.m_modelName, "NE4120SP");
}

TEST(Rv05Record, EveryModelCodeHasItsName)
{
    // 0x09C1 is 0xC109 with its bytes swapped; it must stay unknown, or a wrong byte order would
    // pass unnoticed.
    const std::pair<uint16_t, const char*> models[] = {
        {0xC109, "NE4100TP"}, {0xC118, "NE4110AP"}, {0xC119, "NE4110SP"}, {0xC128, "NE4120AP"},
        {0xC129, "NE4120SP"}, {0xC110, "Unknown"},  {0x09C1, "Unknown"},  {0x0000, "Unknown"},
    };
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize] = {};
    // The first byte is not zero here, and the serial still leaves it out.
    const uint8_t mac[6] = {0xA0, 0x01, 0x02, 0x03, 0x04, 0xFF};
    std::memcpy(entry + 20, mac, 6);
    for (const auto& [code, name] : models) {
        EXPECT_STREQ(CRv05FoundInfo::ModelName(code), name);
        // The code lies at offset 4, low byte first.
        entry[4] = uint8_t(code & 0xFF);
        entry[5] = uint8_t(code >> 8);
        // A fresh record per code, so no name can remain from the round before.
        CRv05FoundInfo r;
        r.FillFromDeviceEntry(entry);
        EXPECT_STREQ(r.m_modelName, name) << std::hex << code;
        EXPECT_EQ(r.EntryModelCode(), code);
        EXPECT_STREQ(r.m_macText, "A0:01:02:03:04:FF");
        EXPECT_STREQ(r.m_serial, "01020304FF");
    }
}

TEST(Rv05Record, ApplicationInfoAndPorts)
{
    uint8_t info[CRv05FoundInfo::kApplicationInfoSize] = {};
    std::memset(info, 'A', 40);  // a name with no end in its field
    // Bytes 40 to 43 form the word 0x00020001, the plain form that FormatVersion turns into 02.01.
    info[40] = 0x01; info[42] = 0x02;  // version 02.01
    info[44] = 0xE8; info[45] = 0x07;  // 2024
    // Month comes before day in the bytes, but the text puts the day first: 11/06/2024.
    info[46] = 6; info[47] = 11; info[48] = 9; info[49] = 5;
    info[52] = 0x00; info[53] = 0x10;  // 4096
    CRv05FoundInfo r;
    r.SetApplicationInfo(info, 0xAB);
    EXPECT_EQ(std::string(r.m_appName), std::string(39, 'A'));
    EXPECT_STREQ(r.m_appVersion, "02.01");
    EXPECT_EQ(r.m_appVersionNumber, 0x0201);
    EXPECT_STREQ(r.m_createDate, "11/06/2024 09:05");
    EXPECT_EQ(r.m_appSize, 4096);
    EXPECT_STREQ(r.m_appId, "000000AB");

    r.SetPortSettings(2, 115200, 0x1F, 1);  // 8 data bits, 2 stop bits, parity bits 0x18
    const tagRVPORTSETTINGS* p = r.GetPortSettings(2);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->baudRate, 115200u);
    EXPECT_EQ(p->dataBits, 8);
    EXPECT_EQ(p->stopBits, 2);
    EXPECT_EQ(p->parity, 0x18);
    EXPECT_EQ(p->flow, 1);
    // Zero bits give the lowest settings, 5 data bits and 1 stop bit. The low two bits add to 5,
    // so the 3 in 0x1F made 8, and bit 0x04 made the second stop bit.
    r.SetPortSettings(1, 9600, 0x00, 0);
    EXPECT_EQ(r.GetPortSettings(1)->dataBits, 5);
    EXPECT_EQ(r.GetPortSettings(1)->stopBits, 1);
    // Ports count from 1; a number outside the two ports gives null.
    EXPECT_EQ(r.GetPortSettings(3), nullptr);
    EXPECT_EQ(r.GetPortSettings(0), nullptr);
}

// A converter's date is its own bytes: one that cannot be is shown as invalid, not as numbers.
TEST(Rv05Record, ApplicationDateThatCannotBeIsInvalid)
{
    // 2000 and 1900 test the century rule: divisible by 400 is a leap year, by 100 alone is not.
    struct Case
    {
        int year, month, day, hour, minute;
        const char* shown;
    } cases[] = {
        {2024, 2, 29, 23, 59, "29/02/2024 23:59"},
        {2000, 2, 29, 0, 0, "29/02/2000 00:00"},
        {2023, 2, 29, 9, 30, "invalid"},
        {1900, 2, 29, 9, 30, "invalid"},
        {65535, 255, 255, 255, 2, "invalid"},
        {2024, 4, 31, 9, 30, "invalid"},
        {2024, 0, 10, 9, 30, "invalid"},
        {2024, 13, 10, 9, 30, "invalid"},
        {2024, 5, 0, 9, 30, "invalid"},
        {2024, 5, 17, 24, 0, "invalid"},
        {2024, 5, 17, 9, 60, "invalid"},
        {0, 5, 17, 9, 30, "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        uint8_t info[CRv05FoundInfo::kApplicationInfoSize] = {};
        // The year takes two bytes, low first: 2023 is 0x07E7, stored as E7 07.
        info[44] = uint8_t(c.year), info[45] = uint8_t(c.year >> 8);
        info[46] = uint8_t(c.month), info[47] = uint8_t(c.day), info[48] = uint8_t(c.hour), info[49] = uint8_t(c.minute);
        CRv05FoundInfo r;
        r.SetApplicationInfo(info, 0);
        EXPECT_STREQ(r.m_createDate, c.shown);
    }
}

std::unique_ptr<CBaseFoundInfo> Kx(const char* serial, const char* ip)
{
    auto r = std::make_unique<CKx16FoundInfo>();
    r->SetSerial(serial);
    r->SetIp(ip);
    r->SetNetmask("255.0.0.0");
    // The gateway repeats the address, so GetNet's answer shows which report the list holds.
    r->SetGateway(ip);
    return r;
}

// Report gives the row's index or kDropped; its second argument says whether a known serial is
// replaced.
TEST(FoundList, SameSerialIsKeptOrReplaced)
{
    CFoundAdapterList list;
    EXPECT_EQ(list.Report(Kx("A", "127.0.0.1"), false), 0);
    EXPECT_EQ(list.Report(Kx("B", "127.0.0.2"), false), 1);
    EXPECT_EQ(list.Report(Kx("A", "127.0.0.3"), false), CFoundAdapterList::kDropped);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ListTexts()[0], "127.0.0.1 - A");
    // Taking the added rows also empties that list, so the next call tells just what came later.
    EXPECT_EQ(list.TakeAdded(), (std::vector<int>{0, 1}));

    // Replacing keeps the row: index 0 again, with the new address.
    EXPECT_EQ(list.Report(Kx("A", "127.0.0.4"), true), 0);
    EXPECT_TRUE(list.TakeAdded().empty());  // no new row
    EXPECT_EQ(list.ListTexts()[0], "127.0.0.4 - A");
    EXPECT_EQ(list.Report(nullptr, true), CFoundAdapterList::kDropped);

    std::string mask, gw;
    int dhcp = -1;
    EXPECT_EQ(list.GetNet("A", mask, gw, dhcp), 1);
    EXPECT_EQ(mask, "255.0.0.0");
    EXPECT_EQ(gw, "127.0.0.4");
    EXPECT_EQ(dhcp, 0);
    EXPECT_EQ(list.GetNet("a", mask, gw, dhcp), 0);  // exact comparison

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.IndexOf("A"), -1);
}

// Four threads report the same 200 serials, two replacing and two not. However they interleave,
// 800 reports must leave 200 rows.
TEST(FoundList, ReportsFromSeveralThreads)
{
    CFoundAdapterList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 200; ++i) {
                std::string serial = "S" + std::to_string(i);
                list.Report(Kx(serial.c_str(), "127.0.0.1"), t % 2 == 0);
                std::string m, g;
                int d;
                list.GetNet(serial, m, g, d);
                // Another thread may be replacing this record meanwhile, so the list must keep it
                // alive until the callback returns.
                list.With(i % 50, [](CBaseFoundInfo* r) {
                    if (r) (void)std::strlen(r->m_serial);
                });
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(list.Count(), 200);
    // A serial counts as added once, however many threads reported it.
    EXPECT_EQ(list.TakeAdded().size(), 200u);
}

} // namespace
