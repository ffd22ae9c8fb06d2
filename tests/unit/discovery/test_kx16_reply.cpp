// The adapters' text reply to the hello, as the locator reads it.
#include "discovery/Kx16Reply.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace {

// The zero byte that ends part A is added by length, because a zero written inside a literal would
// end the string there.
std::string PartA(const std::string& fields) { return fields + std::string(1, '\0'); }

const std::string kSampleA = PartA("0123456 0 192.168.1.20 255.255.255.0 192.168.1.1 PUMP1");
// Part B follows straight after that zero. It starts with one character and a space, and its
// seventh field is the number that becomes m_devInterface.
const std::string kSampleB = std::string("2 1.06 KX16 1.02 2.1 PUMPS 2 0 0012A4B6C8D0 SC12-IPC");

struct Expected
{
    const char* serial;
    int dhcp;
    const char* ip;
    const char* netmask;
    const char* gateway;
    const char* name;
    int hasInfo;
    const char* rtos;
    const char* model;
    const char* target;
    int devInterface;
};

// Rows with parsed false leave want empty, so its text pointers are null; the test returns before
// reading them.
struct Case
{
    const char* title;
    std::string datagram;
    bool parsed;
    Expected want;
};

std::vector<Case> Cases()
{
    // A leading zero is dropped from serials of six or more characters, and before the cut to 15:
    // "0123456789ABCDEFGHIJ" gives "123456789ABCDEF", whereas cutting first would leave 14. A
    // reply is refused when it is too short or its third field is no dotted IPv4 address with four
    // numbers. Missing later fields are accepted and stay empty or 0. Control characters turn into
    // visible text, so a line feed becomes the four characters \x0A, and the byte itself never
    // reaches a field.
    return {
        {"short sample", kSampleA, true,
         {"123456", 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "PUMP1", 0, "", "", "", 0}},
        {"long sample", kSampleA + kSampleB, true,
         {"123456", 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "PUMP1", 1, "1.06", "KX16", "SC12-IPC", 2}},
        {"five-character serial keeps its zero", PartA("01234 1 10.0.0.5 255.0.0.0 10.0.0.1 X"), true,
         {"01234", 1, "10.0.0.5", "255.0.0.0", "10.0.0.1", "X", 0, "", "", "", 0}},
        {"six-character serial loses its zero", PartA("012345 1 10.0.0.5 255.0.0.0 10.0.0.1 X"), true,
         {"12345", 1, "10.0.0.5", "255.0.0.0", "10.0.0.1", "X", 0, "", "", "", 0}},
        {"fields separated by several spaces", PartA("  777777   1  10.0.0.7 255.0.0.0    10.0.0.1  N7"), true,
         {"777777", 1, "10.0.0.7", "255.0.0.0", "10.0.0.1", "N7", 0, "", "", "", 0}},
        {"too few fields leave the rest empty", PartA("123456 1 10.0.0.9"), true,
         {"123456", 1, "10.0.0.9", "", "", "", 0, "", "", "", 0}},
        {"fewer than 10 characters", PartA("1 0 1.2"), false, {}},
        {"control characters are kept as escapes", PartA("S\n\t1 0 10.0.0.5 255.0.0.0 10.0.0.1 N\x1b[2J") + "2 \r1.06", true,
         {"S\\x0A\\x091", 0, "10.0.0.5", "255.0.0.0", "10.0.0.1", "N\\x1B[2J", 1, "\\x0D1.06", "", "", 0}},
        {"address that is a name", PartA("123456 0 adapter.example 255.0.0.0 10.0.0.1 N"), false, {}},
        {"address with a line end in it", PartA("123456 0 10.0.0.5\n1.2.3.4 255.0.0.0 10.0.0.1 N"), false, {}},
        {"address of three numbers", PartA("123456 0 10.0.5 255.0.0.0 10.0.0.1 N"), false, {}},
        {"IPv6 address", PartA("123456 0 ::1 255.0.0.0 10.0.0.1 N"), false, {}},
        {"no address at all", PartA("123456789012 1"), false, {}},
        {"empty datagram", std::string(), false, {}},
        {"no part B when the byte after the leading one is no space",
         kSampleA + "2X1.06 KX16 1.02 2.1 PUMPS 2 0 0012A4B6C8D0 SC12-IPC", true,
         {"123456", 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "PUMP1", 0, "", "", "", 0}},
        {"part B cut short leaves its later fields empty", kSampleA + "2 1.07 KX160", true,
         {"123456", 0, "192.168.1.20", "255.255.255.0", "192.168.1.1", "PUMP1", 1, "1.07", "KX160", "", 0}},
        {"long fields are cut", PartA("0123456789ABCDEFGHIJ 1 10.0.0.10 255.0.0.0 10.0.0.1 " + std::string(50, 'n')) +
             "2 1.06 KX16-MODEL-NAME-TOO-LONG 1 2 I 2 0 001122334455 SC143-IPC-WITH-A-VERY-LONG-TARGET-NAME",
         true,
         {"123456789ABCDEF", 1, "10.0.0.10", "255.0.0.0", "10.0.0.1", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 1,
          "1.06", "KX16-MODEL-NAME", "SC143-IPC-WITH-A-VERY-LO", 2}},
    };
}

class ReplyCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyCases, FieldsAsTheAdapterSent)
{
    const Case& c = GetParam();
    // The length is passed along because the datagram contains a zero in its middle, where a C
    // string would stop.
    auto r = CKx16Reply::Parse(c.datagram.data(), c.datagram.size());
    ASSERT_EQ(r != nullptr, c.parsed);
    // A refused reply is a null pointer, and the check above only records a mismatch with c.parsed
    // when it fails, so this guards the reads below.
    if (!r) return;
    const Expected& w = c.want;
    EXPECT_STREQ(r->m_serial, w.serial);
    EXPECT_EQ(r->m_dhcp, w.dhcp);
    EXPECT_STREQ(r->m_ip, w.ip);
    EXPECT_STREQ(r->m_netmask, w.netmask);
    EXPECT_STREQ(r->m_gateway, w.gateway);
    EXPECT_STREQ(r->m_name, w.name);
    EXPECT_EQ(r->m_hasInfo, w.hasInfo);
    EXPECT_STREQ(r->m_rtosVersion, w.rtos);
    EXPECT_STREQ(r->m_model, w.model);
    EXPECT_STREQ(r->m_target, w.target);
    EXPECT_EQ(r->m_devInterface, w.devInterface);
}

INSTANTIATE_TEST_SUITE_P(Kx16Reply, ReplyCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string n;
                             // Titles contain spaces and hyphens, which GoogleTest doesn't accept
                             // in test names. Two titles that differ in such characters alone
                             // would end up with the same name.
                             for (const char* p = info.param.title; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Covers the part B fields that the table has no column for.
TEST(Kx16Reply, LongSampleFillsEveryExtendedField)
{
    std::string d = kSampleA + kSampleB;
    auto r = CKx16Reply::Parse(d.data(), d.size());
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->m_bootVersion, "1.02");
    EXPECT_STREQ(r->m_hwRevision, "2.1");
    EXPECT_STREQ(r->m_identification, "PUMPS");
    EXPECT_STREQ(r->m_physAddress, "0012A4B6C8D0");
    EXPECT_STREQ(r->m_target, "SC12-IPC");
}

TEST(Kx16Reply, OnlyTheFirst255BytesCount)
{
    // Part A of 300 bytes without a NUL: the name is whatever lies before byte 255.
    std::string fields = "123456 1 10.0.0.1 255.0.0.0 10.0.0.1 ";
    // The fields take 37 bytes, so 218 of the z's lie within the first 255, still far more than
    // the 39 the name can hold.
    std::string d = fields + std::string(300 - fields.size(), 'z');
    auto r = CKx16Reply::Parse(d.data(), d.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(std::strlen(r->m_name), 39u);
    EXPECT_EQ(CKx16Reply::FieldText(d.data(), d.size()).size(), 256u);  // 255 bytes and the added space

    // A part B that begins beyond byte 255 is not seen.
    std::string a = PartA("123456 1 10.0.0.1 255.0.0.0 10.0.0.1 " + std::string(220, 'n'));
    // This size is also the offset at which part B will start: 37 + 220 + 1 = 258, past the limit.
    ASSERT_GT(a.size(), 254u);
    std::string withB = a + kSampleB;
    // Starts as true so that the false below must come from FieldText.
    bool hasB = true;
    CKx16Reply::FieldText(withB.data(), withB.size(), &hasB);
    EXPECT_FALSE(hasB);
}

TEST(Kx16Reply, GarbageNeverLeavesUnterminatedText)
{
    // The fixed seed gives the same 4000 datagrams on every run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 4000; ++round) {
        std::string d(rng() % 400, '\0');
        for (auto& ch : d) {
            // About three bytes in eight are spaces and one in eight is a zero, so many rounds get
            // past the splitting into fields, which evenly random bytes would rarely do.
            unsigned v = rng() % 8;
            ch = v < 3 ? ' ' : v == 3 ? '\0' : char(rng() & 0xFF);
        }
        auto r = CKx16Reply::Parse(d.data(), d.size());
        if (!r) continue;
        // strnlen returns the full field size when it finds no zero, so a smaller result proves
        // the text ends inside its field.
        EXPECT_LT(strnlen(r->m_serial, sizeof r->m_serial), sizeof r->m_serial);
        EXPECT_LT(strnlen(r->m_name, sizeof r->m_name), sizeof r->m_name);
        EXPECT_LT(strnlen(r->m_ip, sizeof r->m_ip), sizeof r->m_ip);
        EXPECT_LT(strnlen(r->m_target, sizeof r->m_target), sizeof r->m_target);
        EXPECT_LT(strnlen(r->m_model, sizeof r->m_model), 16u);
        EXPECT_LT(strnlen(r->m_physAddress, sizeof r->m_physAddress), sizeof r->m_physAddress);
        for (const char* f : {r->m_serial, r->m_name, r->m_ip, r->m_target, r->m_rtosVersion}) {
            EXPECT_EQ(std::strchr(f, ' '), nullptr);
            // The cast matters where char is signed: bytes from 0x80 up would be negative and fail
            // the comparison with 0x20.
            for (const char* p = f; *p; ++p) EXPECT_TRUE(static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F);
        }
    }
}

TEST(Kx16Reply, NumbersOutOfRangeAreClamped)
{
    // Both numbers have twenty digits, too many even for 64 bits, so the conversion has to stop at
    // the 32-bit limits and not wrap round.
    std::string d = PartA("123456 99999999999999999999 10.0.0.1 255.0.0.0 10.0.0.1 N") +
                    "2 1 K 1 2 I -99999999999999999999 0 001122334455 SC12";
    auto r = CKx16Reply::Parse(d.data(), d.size());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->m_dhcp, INT32_MAX);
    EXPECT_EQ(r->m_devInterface, INT32_MIN);
}

} // namespace
