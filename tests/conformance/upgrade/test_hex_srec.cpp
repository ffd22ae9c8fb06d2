// Intel-hex files against srec_cat (SRecord): it reads what we write and finds the same bytes at the
// same addresses; what it writes loads into the same blocks here.
#include "upgrade/BiosData.h"

#include "BiosImage.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using testbios::Bytes;

namespace {

using Memory = std::map<uint32_t, uint8_t>;   // absolute address -> byte

bool HaveSrecCat()
{
    return ::access("/usr/bin/srec_cat", X_OK) == 0;
}

// Runs srec_cat with the arguments (no shell); its standard error in err. Its exit status.
int SrecCat(const std::vector<std::string>& args, std::string& err, const testenv::ScratchDir& dir)
{
    std::string errPath = dir / "srec.err";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::freopen(errPath.c_str(), "w", stderr);
        (void)f;
        std::vector<char*> argv{const_cast<char*>("srec_cat")};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv("/usr/bin/srec_cat", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    err = testenv::ReadFile(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// srec_cat's hex dump: "AAAAAAAA: bb bb ... #text" per row of 16, each byte in its own column
// (blank where the row has no byte at that address).
Memory ParseDump(const std::string& dump)
{
    Memory m;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(':');
        if (colon != 8) continue;
        uint32_t row = static_cast<uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        for (uint32_t k = 0; k < 16; ++k) {
            size_t at = colon + 2 + 3 * k;
            if (at + 2 > line.size()) break;
            std::string b = line.substr(at, 2);
            if (b == "  ") continue;
            m[row + k] = static_cast<uint8_t>(std::stoul(b, nullptr, 16));
        }
    }
    return m;
}

// The absolute addresses of the blocks' bytes: segment base + (offset mod 64K).
Memory Flatten(const CBiosData& bios)
{
    Memory m;
    uint32_t base = 0;
    for (int i = 0; i < bios.GetCount(); ++i) {
        const CDataBlock* b = bios.GetBlock(i);
        if (b->GetType() == 2) base = static_cast<uint32_t>(b->GetData()[0] << 8 | b->GetData()[1]) << 4;
        if (b->GetType() != 0) continue;
        for (int k = 0; k < b->GetSize(); ++k)
            m[base + static_cast<uint16_t>(b->GetAddress() + k)] = b->GetData()[k];
    }
    return m;
}

// A random segmented image: a few segments, each with a few separate runs, and a start record.
void RandomImage(CBiosData& bios, uint32_t seed)
{
    std::mt19937 gen(seed);
    int segments = 1 + static_cast<int>(gen() % 3);
    for (int s = 0; s < segments; ++s) {
        uint16_t seg = static_cast<uint16_t>((s * 3 + gen() % 3) << 12);
        uint8_t segBytes[2] = {static_cast<uint8_t>(seg >> 8), static_cast<uint8_t>(seg)};
        ASSERT_TRUE(bios.AddBlock(2, 0, segBytes, 2));
        uint32_t offset = gen() % 512;
        int runs = 1 + static_cast<int>(gen() % 4);
        for (int r = 0; r < runs && offset < 0xF000; ++r) {
            int len = 1 + static_cast<int>(gen() % 3000);
            Bytes data = testbios::RandomBytes(static_cast<size_t>(len), gen());
            ASSERT_TRUE(bios.AddBlock(0, static_cast<uint16_t>(offset), data.data(), len));
            offset += static_cast<uint32_t>(len) + 1 + gen() % 700;
        }
    }
    uint8_t start[4] = {0xF0, 0x00, 0x12, 0x34};
    ASSERT_TRUE(bios.AddBlock(3, 0, start, 4));
    ASSERT_TRUE(bios.AddBlock(1, 0, nullptr, 0));
}

class SrecConformance : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian srecord) is not installed";
    }
    testenv::ScratchDir dir;
};

TEST_F(SrecConformance, SrecCatReadsWhatWeWrite)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        CBiosData bios;
        RandomImage(bios, seed);
        std::string ours = dir / "ours.hex", dump = dir / "dump.txt";
        ASSERT_TRUE(bios.SaveHex(ours.c_str()));
        std::string err;
        ASSERT_EQ(SrecCat({ours, "-Intel", "-o", dump, "-Hex_Dump"}, err, dir), 0) << err;
        EXPECT_EQ(err, "") << "seed " << seed;
        Memory theirs = ParseDump(testenv::ReadFile(dump));
        EXPECT_FALSE(theirs.empty());
        EXPECT_TRUE(theirs == Flatten(bios)) << "seed " << seed;
    }
}

TEST_F(SrecConformance, WhatSrecCatWritesLoadsIntoTheSameBlocks)
{
    // 16-bit addresses only: every run comes back as one block at its own address.
    std::mt19937 gen(99);
    for (int round = 0; round < 8; ++round) {
        std::vector<std::string> args;
        std::vector<std::pair<uint16_t, Bytes>> expected;
        uint32_t offset = gen() % 300;
        int runs = 1 + static_cast<int>(gen() % 5);
        for (int r = 0; r < runs; ++r) {
            Bytes data = testbios::RandomBytes(1 + gen() % 2500, gen());
            std::string bin = dir / ("part" + std::to_string(r) + ".bin");
            testenv::WriteFile(bin, std::string(data.begin(), data.end()));
            args.insert(args.end(), {bin, "-Binary", "-offset", std::to_string(offset)});
            expected.emplace_back(static_cast<uint16_t>(offset), data);
            offset += static_cast<uint32_t>(data.size()) + 1 + gen() % 500;
            if (offset + 2600 > 0xFFFF) break;
        }
        std::string out = dir / "theirs.hex";
        args.insert(args.end(), {"-o", out, "-Intel", "-address-length=2", "-obs=16"});
        std::string err;
        ASSERT_EQ(SrecCat(args, err, dir), 0) << err;

        CBiosData bios;
        ASSERT_TRUE(bios.LoadHex(out.c_str())) << "status " << bios.GetStatus();
        ASSERT_EQ(bios.GetCount(), static_cast<int>(expected.size()) + 1);
        for (size_t i = 0; i < expected.size(); ++i) {
            const CDataBlock* b = bios.GetBlock(static_cast<int>(i));
            EXPECT_EQ(b->GetType(), 0u);
            EXPECT_EQ(b->GetAddress(), expected[i].first);
            EXPECT_EQ(Bytes(b->GetData(), b->GetData() + b->GetSize()), expected[i].second);
        }
        EXPECT_EQ(bios.GetBlock(bios.GetCount() - 1)->GetType(), 1u);
    }
}

TEST_F(SrecConformance, SegmentedFilesOfSrecCatKeepTheirAddresses)
{
    // Data across segment boundaries: srec_cat writes extended segment address records.
    Bytes data = testbios::RandomBytes(150000, 5);
    std::string bin = dir / "big.bin", out = dir / "seg.hex", dump = dir / "dump.txt";
    testenv::WriteFile(bin, std::string(data.begin(), data.end()));
    std::string err;
    ASSERT_EQ(SrecCat({bin, "-Binary", "-offset", "0x2FFF0", "-o", out, "-Intel", "-address-length=3", "-obs=16"},
                      err, dir),
              0)
        << err;
    CBiosData bios;
    ASSERT_TRUE(bios.LoadHex(out.c_str())) << "status " << bios.GetStatus();
    Memory m = Flatten(bios);
    ASSERT_EQ(m.size(), data.size());
    EXPECT_EQ(m.begin()->first, 0x2FFF0u);
    bool same = true;
    for (size_t i = 0; i < data.size() && same; ++i) same = m[0x2FFF0u + static_cast<uint32_t>(i)] == data[i];
    EXPECT_TRUE(same);

    // Written back and read by srec_cat again: the same bytes at the same addresses.
    std::string back = dir / "back.hex";
    ASSERT_TRUE(bios.SaveHex(back.c_str()));
    ASSERT_EQ(SrecCat({back, "-Intel", "-o", dump, "-Hex_Dump"}, err, dir), 0) << err;
    EXPECT_TRUE(ParseDump(testenv::ReadFile(dump)) == m);
}

TEST_F(SrecConformance, LongRecordsOfSrecCatAreRefused)
{
    // srec_cat's default of 32 bytes per record is more than a record here may hold.
    Bytes data = testbios::RandomBytes(100, 8);
    std::string bin = dir / "d.bin", out = dir / "long.hex";
    testenv::WriteFile(bin, std::string(data.begin(), data.end()));
    std::string err;
    ASSERT_EQ(SrecCat({bin, "-Binary", "-o", out, "-Intel", "-address-length=2", "-obs=32"}, err, dir), 0) << err;
    CBiosData bios;
    EXPECT_FALSE(bios.LoadHex(out.c_str()));
    EXPECT_EQ(bios.GetStatus(), 4);
}

} // namespace
