// Intel-hex images: reading records into blocks, the refusals, and writing the blocks back.
#include "upgrade/BiosData.h"
#include "upgrade/HexFileMaker.h"
#include "upgrade/HexFileParser.h"

#include "BiosImage.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testbios::Bytes;
using testbios::DataRecords;
using testbios::EndRecord;
using testbios::Record;

namespace {

// Checks Intel-hex handling in both directions: text written to a scratch folder is loaded and its
// blocks compared, and blocks or raw data are written out and the file's text compared. The load
// cases form a table: Cases supplies the text and the expected outcome, HexLoad loads each text,
// and BlocksOf turns the loaded object into plain Block values. The maker and save tests build
// their expected text with the same Record and EndRecord helpers that build the inputs. Tests
// share no state; those that need files make their own scratch folder.
struct Block
{
    uint32_t type;
    uint16_t address;
    Bytes data;
};

std::vector<Block> BlocksOf(const CBiosData& bios)
{
    std::vector<Block> out;
    for (int i = 0; i < bios.GetCount(); ++i) {
        const CDataBlock* b = bios.GetBlock(i);
        const uint8_t* d = b->GetData();
        // A block may have no data, as an end record has none, so a null pointer becomes an empty
        // Bytes and never enters the pointer arithmetic.
        out.push_back({b->GetType(), b->GetAddress(), d ? Bytes(d, d + b->GetSize()) : Bytes()});
    }
    return out;
}

// Values count up from first and wrap at 256. Seq(16, 16) gives 16 to 31 and so carries on where
// Seq(16) stops, which lets a test see a wrong split or a swapped order in the bytes themselves.
Bytes Seq(size_t n, uint8_t first = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The first argument is taken by value, so appending leaves the caller's bytes as they were.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LoadCase
{
    const char* name;
    std::string file;
    bool ok;
    // In the cases 0 goes with success, 2 with a run that is too long, 3 with text that cannot be
    // read as records up to an end record, and 4 with a readable record whose type or length is
    // refused. A missing file gives 1, tested apart from the table.
    int status;
    std::vector<Block> blocks;   // checked when ok
};

std::string Long64k()
{
    // 4097 contiguous records of 16 bytes: one byte more than a run can hold.
    std::string s;
    // For i = 4096 the address is 65536, which the cast turns into 0. That is the address
    // following 0xFFF0 + 16 bytes, so the last record still continues the run, and it is the run's
    // size that gets refused.
    for (int i = 0; i < 4097; ++i) s += Record(0, static_cast<uint16_t>(i * 16), Bytes(16, 0xAA));
    return s + EndRecord();
}

// Two segments of 3000 records with CRLF line ends: lines fall across the reader's blocks at
// many offsets, and a line over the limit sits in the middle of one.
LoadCase AcrossReadBlocks(bool withLongLine)
{
    std::string s;
    for (int seg = 0; seg < 2; ++seg) {
        s += Record(2, 0, {static_cast<uint8_t>(0xF0 + seg), 0x00});
        for (int i = 0; i < 3000; ++i) {
            // Sizes cycle from 1 to 16 bytes, so line lengths vary and line ends drift against any
            // fixed read size. For i = 17 the record holds two bytes, 0x11 and 0x12.
            Bytes d = Seq(i % 16 + 1, static_cast<uint8_t>(i));
            // The bad line has 79 characters before its line end, while a full 16-byte record has
            // 43. Placing it halfway through the second segment means thousands of good records
            // must not hide it.
            if (withLongLine && seg == 1 && i == 1500) s += ":10000000" + std::string(70, '0') + "\n";
            std::string line = Record(0, 0, d);
            // Record ends its line with a single newline, so inserting before the last character
            // makes CR LF.
            line.insert(line.size() - 1, "\r");
            // Each record has address 0, so every one is a block of its own.
            s += line;
        }
    }
    s += EndRecord();
    LoadCase c{withLongLine ? "long_line_across_read_blocks" : "records_across_read_blocks", s, !withLongLine,
               withLongLine ? 3 : 0, {}};
    // The expected blocks follow the order of the file: two segments of one segment block and 3000
    // data blocks, then the end block, 6003 in all. The failing variant leaves the list empty,
    // since the test does not compare blocks after a refusal.
    if (!withLongLine) {
        for (int seg = 0; seg < 2; ++seg) {
            c.blocks.push_back({2, 0, {static_cast<uint8_t>(0xF0 + seg), 0x00}});
            for (int i = 0; i < 3000; ++i) c.blocks.push_back({0, 0, Seq(i % 16 + 1, static_cast<uint8_t>(i))});
        }
        c.blocks.push_back({1, 0, {}});
    }
    return c;
}

std::vector<LoadCase> Cases()
{
    // b continues a in value, but whether the two become one block depends on the records: at
    // 0x0000 and 0x0010 they merge into 32 bytes, at 0x0100 the gap parts them, and a segment
    // record between them parts them too.
    const Bytes a = Seq(16), b = Seq(16, 16);
    // Refusal cases are built to fail for one reason. In length_says_more_than_given the bytes 04,
    // 01, 02, 03 and F6 add up to 0x100, so the checksum fits and only the length is wrong. The
    // seventeen-byte record is well formed, hence status 4 and not 3. In run_wraps_at_64k, 0xFFF0
    // + 16 wraps to 0x0000, so the next record still continues the run.
    return {
        {"only_end_record", EndRecord(), true, 0, {{1, 0, {}}}},
        {"two_records_merged", Record(0, 0x0000, a) + Record(0, 0x0010, b) + EndRecord(), true, 0,
         {{0, 0x0000, Concat(a, b)}, {1, 0, {}}}},
        {"wrong_checksum", Record(0, 0x0000, a, 0x12) + EndRecord(), false, 3, {}},
        {"type_4_extended_linear", Record(4, 0, {0x00, 0x01}) + EndRecord(), false, 4, {}},
        {"type_5_start_linear", Record(5, 0, {0, 0, 0, 0}) + EndRecord(), false, 4, {}},
        {"no_end_record", Record(0, 0x0000, a), false, 3, {}},
        {"empty_file", "", false, 3, {}},
        {"no_colon", "00000001FF\n", false, 3, {}},
        {"blank_line_before_end", Record(0, 0, a) + "\n" + EndRecord(), false, 3, {}},
        {"not_hex_digits", ":0000000GFF\n", false, 3, {}},
        {"odd_digit_count", ":00000001FF0\n", false, 3, {}},
        {"length_says_more_than_given", ":04000000010203F6\n" + EndRecord(), false, 3, {}},
        {"seventeen_data_bytes", Record(0, 0, Seq(17)) + EndRecord(), false, 4, {}},
        {"thirty_two_data_bytes", Record(0, 0, Seq(32)) + EndRecord(), false, 4, {}},
        {"line_cut_by_limit", ":10000000" + std::string(60, '0') + "\n" + EndRecord(), false, 3, {}},
        {"end_record_with_data", Record(1, 0, {0x01}), false, 4, {}},
        {"segment_record_wrong_length", Record(2, 0, {0x10}) + EndRecord(), false, 4, {}},
        {"start_record_wrong_length", Record(3, 0, {1, 2}) + EndRecord(), false, 4, {}},
        {"run_over_64k", Long64k(), false, 2, {}},
        {"crlf_and_lower_case", ":0400100001020304e2\r\n:00000001ff\r\n", true, 0,
         {{0, 0x0010, {1, 2, 3, 4}}, {1, 0, {}}}},
        // A record that does not continue the run keeps its own address.
        {"gap_starts_new_block", Record(0, 0x0000, a) + Record(0, 0x0100, b) + EndRecord(), true, 0,
         {{0, 0x0000, a}, {0, 0x0100, b}, {1, 0, {}}}},
        {"segments_split_runs",
         Record(2, 0, {0xF0, 0x00}) + Record(0, 0, a) + Record(2, 0, {0xF1, 0x00}) + Record(0, 0x10, b) +
             Record(3, 0, {0xF0, 0x00, 0x00, 0x10}) + EndRecord(),
         true, 0,
         {{2, 0, {0xF0, 0x00}}, {0, 0, a}, {2, 0, {0xF1, 0x00}}, {0, 0x10, b}, {3, 0, {0xF0, 0, 0, 0x10}},
          {1, 0, {}}}},
        {"run_wraps_at_64k", Record(0, 0xFFF0, a) + Record(0, 0x0000, b) + EndRecord(), true, 0,
         {{0, 0xFFF0, Concat(a, b)}, {1, 0, {}}}},
        {"lines_after_end_ignored", EndRecord() + "garbage\n", true, 0, {{1, 0, {}}}},
        {"empty_data_record", Record(0, 0x0040, {}) + Record(0, 0x0040, a) + EndRecord(), true, 0,
         {{0, 0x0040, a}, {1, 0, {}}}},
        AcrossReadBlocks(false),
        AcrossReadBlocks(true),
    };
}

class HexLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P(HexLoad, BlocksAndStatus)
{
    const LoadCase& c = GetParam();
    testenv::ScratchDir dir;
    std::string path = dir / "image.hex";
    // Stops here if the file could not be written, since the load would then fail for a reason the
    // case does not mean.
    ASSERT_TRUE(testenv::WriteFile(path, c.file));

    CBiosData bios;
    EXPECT_EQ(bios.LoadHex(path.c_str()), c.ok);
    EXPECT_EQ(bios.GetStatus(), c.status);
    if (!c.ok) return;
    std::vector<Block> got = BlocksOf(bios);
    // The loop below indexes both lists by the same counter, so unequal sizes must end the test
    // first.
    ASSERT_EQ(got.size(), c.blocks.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, c.blocks[i].type) << "block " << i;
        EXPECT_EQ(got[i].address, c.blocks[i].address) << "block " << i;
        EXPECT_EQ(got[i].data, c.blocks[i].data) << "block " << i;
    }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HexLoad, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return std::string(i.param.name); });

TEST(HexLoadFile, MissingFileIsStatusOne)
{
    testenv::ScratchDir dir;
    CBiosData bios;
    EXPECT_FALSE(bios.LoadHex((dir / "none.hex").c_str()));
    EXPECT_EQ(bios.GetStatus(), 1);
    // A null path is refused as well; only the result is checked, not the status.
    EXPECT_FALSE(bios.LoadHex(nullptr));
}

TEST(HexLoadFile, SecondLoadReplacesTheBlocks)
{
    testenv::ScratchDir dir;
    std::string first = dir / "a.hex", second = dir / "b.hex";
    testenv::WriteFile(first, Record(0, 0, Seq(8)) + EndRecord());
    testenv::WriteFile(second, EndRecord());
    CBiosData bios;
    ASSERT_TRUE(bios.LoadHex(first.c_str()));
    ASSERT_TRUE(bios.LoadHex(second.c_str()));
    // The first file gave two blocks, data and end. A count of 1 shows that the second load did
    // not append to them.
    EXPECT_EQ(bios.GetCount(), 1);
    // With one block the only valid index is 0; an index past the end or below zero gives null.
    EXPECT_EQ(bios.GetBlock(1), nullptr);
    EXPECT_EQ(bios.GetBlock(-1), nullptr);
}

TEST(HexParser, ReadsRecordFieldsAndTellsWhyItStopped)
{
    testenv::ScratchDir dir;
    std::string path = dir / "r.hex";
    // The second record's bytes add up to 4 + 0 + 1 + 2 + 3 = 10, so its checksum would be 0xF6,
    // and the 0x00 passed here is wrong.
    testenv::WriteFile(path, Record(2, 0x1234, {0xAB, 0xCD}) + Record(0, 0, Seq(4), 0x00));
    CHexFileParser p;
    ASSERT_TRUE(p.Open(path.c_str()));
    // Starting at -1 makes a field that ReadRecord leaves unset show up in the checks.
    int len = -1, type = -1;
    uint16_t addr = 0;
    const uint8_t* d = p.ReadRecord(len, addr, type);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(addr, 0x1234);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(d[0], 0xAB);
    EXPECT_EQ(d[1], 0xCD);
    EXPECT_EQ(p.ReadRecord(len, addr, type), nullptr);
    EXPECT_EQ(p.GetLastError(), CHexFileParser::errChecksum);
    // The parser has moved past the bad line, so the next call reports that the file has run out
    // instead of repeating the checksum error.
    EXPECT_EQ(p.ReadRecord(len, addr, type), nullptr);
    EXPECT_EQ(p.GetLastError(), CHexFileParser::errEnd);
}

// Data blocks are cut into records of at most 16 bytes, the addresses wrapping at 64 KiB; the file
// is complete after Close and also when the maker goes without it.
TEST(HexMaker, DataBlocksAreCutIntoSixteenByteRecords)
{
    struct Case
    {
        const char* what;
        int size;
        uint16_t address;
        // When false, finishing the file is left to the maker's destructor.
        bool closeFirst;
        std::string expected;
    };
    // In the second case the first record takes 16 bytes from 0xFFF8; 0xFFF8 + 16 is 0x10008,
    // which wraps to 0x0008 for the remaining four.
    const Case cases[] = {
        {"forty bytes as sixteen, sixteen, eight", 40, 0x0100, true,
         Record(0, 0x0100, Seq(16)) + Record(0, 0x0110, Seq(16, 16)) + Record(0, 0x0120, Seq(8, 32))},
        {"addresses wrap at 64k", 20, 0xFFF8, false, Record(0, 0xFFF8, Seq(16)) + Record(0, 0x0008, Seq(4, 16))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScratchDir dir;
        std::string path = dir / "out.hex";
        Bytes data = Seq(size_t(c.size));
        {
            // The maker lives in an inner scope so that its destructor has run before the file is
            // read back.
            CHexFileMaker m;
            ASSERT_TRUE(m.Open(path.c_str()));
            ASSERT_TRUE(m.WriteData(data.data(), c.size, 0, c.address));
            if (c.closeFirst) {
                ASSERT_TRUE(m.Close());
            }
        }
        EXPECT_EQ(testenv::ReadFile(path), c.expected);
    }
}

TEST(HexMaker, RefusesRecordsOverSixteenBytes)
{
    testenv::ScratchDir dir;
    std::string path = dir / "out.hex";
    Bytes data = Seq(17);
    CHexFileMaker m;
    ASSERT_TRUE(m.Open(path.c_str()));
    EXPECT_FALSE(m.WriteRecord(data.data(), 17, 0, 0));
    // Only data blocks are split; another type of 17 bytes cannot be one record.
    EXPECT_FALSE(m.WriteData(data.data(), 17, 2, 0));
    EXPECT_TRUE(m.WriteRecord(data.data(), 16, 0, 0));
    EXPECT_TRUE(m.Close());
    // Only the accepted record is in the file, so the two refused calls wrote nothing and did not
    // spoil the maker for later writes.
    EXPECT_EQ(testenv::ReadFile(path), Record(0, 0, Seq(16)));
}

TEST(HexSave, TwoRecordsMergedAreWrittenBackAsTwo)
{
    testenv::ScratchDir dir;
    std::string in = dir / "in.hex", out = dir / "out.hex";
    const std::string file = Record(0, 0x0000, Seq(16)) + Record(0, 0x0010, Seq(16, 16)) + EndRecord();
    testenv::WriteFile(in, file);
    CBiosData bios;
    ASSERT_TRUE(bios.LoadHex(in.c_str()));
    ASSERT_TRUE(bios.SaveHex(out.c_str()));
    // Loading merged the records into one 32-byte block, and saving cuts it at 16 again. The text
    // matches because the input already had the sizes the maker uses.
    EXPECT_EQ(testenv::ReadFile(out), file);
}

TEST(HexSave, RoundTripKeepsEveryByteAndAddress)
{
    testenv::ScratchDir dir;
    std::string in = dir / "in.hex", out = dir / "out.hex";
    // Records of uneven sizes, a gap, segments and a start record.
    Bytes big = testbios::RandomBytes(1000, 3), small = testbios::RandomBytes(5, 4);
    testenv::WriteFile(in, Record(2, 0, {0x10, 0x00}) + DataRecords(0x0003, big, 7) +
                               DataRecords(0x8000, small, 3) + Record(3, 0, {1, 2, 3, 4}) + EndRecord());
    CBiosData first, second;
    ASSERT_TRUE(first.LoadHex(in.c_str()));
    ASSERT_TRUE(first.SaveHex(out.c_str()));
    ASSERT_TRUE(second.LoadHex(out.c_str()));
    std::vector<Block> a = BlocksOf(first), b = BlocksOf(second);
    // Segment, the large run, the small run, start record and end record. The record sizes may
    // change on saving, so blocks are compared and not text.
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].address, b[i].address);
        EXPECT_EQ(a[i].data, b[i].data);
    }
    // Comparing the two loads alone would miss an error that both make, so the large run is also
    // held against its source.
    EXPECT_EQ(a[1].data, big);
    EXPECT_EQ(a[2].address, 0x8000);
}

TEST(HexSave, NothingToWriteOrNowhereToWrite)
{
    testenv::ScratchDir dir;
    CBiosData empty;
    // An object without blocks is refused, while a lone end block is enough to save.
    EXPECT_FALSE(empty.SaveHex((dir / "e.hex").c_str()));
    CBiosData one;
    ASSERT_TRUE(one.AddBlock(1, 0, nullptr, 0));
    EXPECT_FALSE(one.SaveHex((dir / "no-such-folder/x.hex").c_str()));
    EXPECT_TRUE(one.SaveHex((dir / "x.hex").c_str()));
    EXPECT_EQ(testenv::ReadFile(dir / "x.hex"), EndRecord());
}

TEST(HexSave, FullDiskIsAFailure)
{
    CBiosData bios;
    Bytes data = Seq(16);
    ASSERT_TRUE(bios.AddBlock(0, 0, data.data(), 16));
    // On Linux this device opens normally but fails writes with "no space left". With buffered
    // output such a short file may reach it only on flush or close, so an error there has to count
    // too.
    EXPECT_FALSE(bios.SaveHex("/dev/full"));
}

TEST(DataBlock, ValidWhenEndOrOwningData)
{
    uint8_t b[2] = {1, 2};
    EXPECT_TRUE(CDataBlock(1, 0, nullptr, 0).IsValid());
    EXPECT_TRUE(CDataBlock(0, 0, b, 2).IsValid());
    EXPECT_FALSE(CDataBlock(0, 0, nullptr, 0).IsValid());
    // A size without data is as invalid as no data at all; only the end type may go without.
    EXPECT_FALSE(CDataBlock(2, 0, nullptr, 2).IsValid());
    CDataBlock copy(0, 5, b, 2);
    b[0] = 9;
    EXPECT_EQ(copy.GetData()[0], 1);   // the block owns a copy
}

} // namespace
