// The packet templates' cell edits and the user configuration block's field helpers: what a typed
// cell does to a template's positions and length, that showing a template changes no byte, and the
// digital-input names and codes.
#include "rv05/RvTemplate.h"
#include "rv05/RvUserConfig.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

using T = CRvTemplate;
using Bytes = std::array<uint8_t, T::kSize>;

// Builds a template in use: the state in byte 0, the length in bytes 1 and 2, then a pair of kind
// and value for each position p at 3 + 2p and 4 + 2p.
Bytes Used(int length)
{
    Bytes t{};
    t[0] = T::StateUsed;
    // Only the low byte of the length is written. The high byte stays zero, which is enough for
    // the short lengths used here.
    t[1] = uint8_t(length);
    for (int p = 0; p < T::kPositions; ++p) t[3 + 2 * p] = T::KindIgnore;
    for (int p = 0; p < length; ++p) {
        t[3 + 2 * p] = T::KindFixed;
        // The value tells the position, so a row reads 10 11 12 and a moved or overwritten cell is
        // easy to see.
        t[4 + 2 * p] = uint8_t(0x10 + p);
    }
    return t;
}

std::string Row(const Bytes& t, int columns)
{
    std::string s;
    for (int p = 0; p < columns; ++p) s += (p ? " " : "") + T::CellText(t.data(), p);
    return s;
}

struct EditCase
{
    const char* name;
    int length;          // of the used template before
    std::vector<std::pair<int, std::string>> typed;  // (column from 1, text)
    bool responses;
    int lengthAfter;
    std::string shown;   // the first six cells after
};

TEST(TemplateEdits, TypedCellsSetKindsAndLength)
{
    // Typing past the end lengthens the template and fills the gap with X: 1f in column 3 of an
    // empty one gives X X 1F. U cuts at its own column, so U in column 2 leaves length 1. Text
    // that is no hex number is still accepted and stored as 00.
    const EditCase cases[] = {
        {"1f in column 3 of an empty template", 0, {{3, "1f"}}, false, 3, "X X 1F U U U"},
        {"U in column 2 cuts to length 1", 5, {{2, "U"}}, false, 1, "10 U U U U U"},
        {"ST in the request list is X", 2, {{2, "ST"}}, false, 2, "10 X U U U U"},
        {"ST in the response list", 2, {{2, "st"}}, true, 2, "10 ST U U U U"},
        {"x inside keeps the length", 4, {{1, "x"}}, false, 4, "X 11 12 13 U U"},
        {"text that is no number gives 00", 1, {{2, "T"}}, false, 2, "10 00 U U U U"},
        {"only the first two characters count", 0, {{1, "ABC"}}, false, 1, "AB U U U U U"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes t = Used(c.length);
        // Columns count from 1 in the table, positions from 0 in the template.
        for (const auto& [column, text] : c.typed) EXPECT_TRUE(T::ApplyText(t.data(), column - 1, text, c.responses));
        EXPECT_EQ(T::Length(t.data()), c.lengthAfter);
        EXPECT_EQ(Row(t, 6), c.shown);
    }
}

TEST(TemplateEdits, SecondStKeepsAnEditedMask)
{
    Bytes t = Used(0);
    ASSERT_TRUE(T::ApplyText(t.data(), 0, "ST", true));
    uint8_t mask = 0;
    // Cell returns the kind and hands the mask out through the pointer. A new ST cell starts with
    // mask FF, which has a colour of its own.
    EXPECT_EQ(T::Cell(t.data(), 0, &mask), T::CellState);
    EXPECT_EQ(mask, 0xFF);
    EXPECT_EQ(T::CellColour(t.data(), 0), T::kStateFullColour);
    ASSERT_TRUE(T::SetMask(t.data(), 0, 0x81));
    // The cell is already ST, so typing it again must not put the mask back to FF.
    ASSERT_TRUE(T::ApplyText(t.data(), 0, "ST", true));
    T::Cell(t.data(), 0, &mask);
    EXPECT_EQ(mask, 0x81);
    EXPECT_EQ(T::CellColour(t.data(), 0), T::kStateColour);
}

TEST(TemplateEdits, FixedUnusedAndInvalidTemplatesRefuseEdits)
{
    struct Case
    {
        const char* name;
        uint8_t state;
        // Signed, so that -1 can be written. It is split into two bytes, low first: 200 becomes C8
        // 00 and -1 becomes FF FF.
        int16_t length;
        bool toggles;
    } cases[] = {
        {"fixed", T::StateFixed, 3, false},
        {"unused", T::StateUnused, 0, true},
        {"state out of range", 7, 2, false},
        {"length beyond 128", T::StateUsed, 200, false},
        {"negative length", T::StateUsed, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes t = Used(0);
        t[0] = c.state;
        t[1] = uint8_t(c.length);
        t[2] = uint8_t(uint16_t(c.length) >> 8);
        const Bytes before = t;
        EXPECT_FALSE(T::ApplyText(t.data(), 0, "AA", true));
        EXPECT_FALSE(T::SetMask(t.data(), 0, 1));
        EXPECT_EQ(t, before);
        // This comes after the comparison because it may change the state byte. An unused template
        // refuses cell edits but can still be toggled.
        EXPECT_EQ(T::ToggleState(t.data()), c.toggles);
    }
}

// Unticked, a template is drawn all "U"; ticked again it shows ignored bytes, not what it held.
TEST(TemplateEdits, ATemplateTickedAgainShowsIgnoredBytes)
{
    Bytes t = Used(4);
    ASSERT_TRUE(T::ApplyText(t.data(), 0, "ST", true));
    ASSERT_TRUE(T::ApplyText(t.data(), 2, "ST", true));
    ASSERT_TRUE(T::ApplyText(t.data(), 3, "00", true));
    ASSERT_EQ(Row(t, 4), "ST 11 ST 00");
    ASSERT_TRUE(T::ToggleState(t.data()));
    EXPECT_EQ(Row(t, 5), "U U U U U");
    ASSERT_TRUE(T::ToggleState(t.data()));
    EXPECT_EQ(T::Length(t.data()), 4);
    EXPECT_EQ(Row(t, 5), "X X X X U");
}

TEST(TemplateEdits, ShowingATemplateChangesNoByte)
{
    // The fixed seed gives the same tables on every run, so a failure can be repeated.
    std::mt19937 rng(21);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> table(T::kTableSize);
        // Random bytes also produce states and lengths outside the valid range, which the two
        // display functions have to cope with.
        for (auto& b : table) b = uint8_t(rng());
        const auto before = table;
        for (int r = 0; r < int(T::kCount); ++r)
            for (int p = 0; p < T::kPositions; ++p) {
                T::CellText(T::At(table.data(), r), p);
                T::CellColour(T::At(table.data(), r), p);
            }
        ASSERT_EQ(table, before);
    }
}

TEST(UserConfigFields, DigitalInputNamesAndSeverities)
{
    std::array<uint8_t, CRvUserConfig::kDiSize> di{};
    // A filler other than zero shows both where the terminating zero was written and whether the
    // neighbouring names were touched.
    di.fill(0xAA);
    // Index 1 is the second name. The text is cut to 19 characters, since the last byte of the
    // slot is kept for the zero.
    CRvUserConfig::SetDiName(di.data(), 1, "a name longer than nineteen");
    EXPECT_EQ(CRvUserConfig::DiName(di.data(), 1), "a name longer than ");
    EXPECT_EQ(di[CRvUserConfig::kDiNames + 2 * CRvUserConfig::kDiNameSize - 1], 0);
    // The neighbours keep their bytes.
    EXPECT_EQ(di[CRvUserConfig::kDiNames + CRvUserConfig::kDiNameSize - 1], 0xAA);
    EXPECT_EQ(di[CRvUserConfig::kDiNames + 2 * CRvUserConfig::kDiNameSize], 0xAA);
    // A name without its zero byte shows 19 characters.
    EXPECT_EQ(CRvUserConfig::DiName(di.data(), 3).size(), 19u);
    // A code must match as a whole value: 3 is not taken as 1 and 2 together but gives -1, as 0
    // does.
    const std::pair<uint8_t, int> severities[] = {{1, 0}, {2, 1}, {4, 2}, {0x20, 3}, {3, -1}, {0, -1}};
    for (auto [code, entry] : severities) {
        EXPECT_EQ(CRvUserConfig::SeverityEntry(code), entry) << int(code);
        if (entry >= 0) { EXPECT_EQ(CRvUserConfig::SeverityCode(entry), code); }
    }
}

TEST(UserConfigFields, VersionsThisProgramKnows)
{
    // The two answers are independent. 1.3 and 2.0 are not known, yet they count as having the
    // filter, which starts at 1.1. For 2.0 the major number decides, although its minor is below
    // 1.
    const struct
    {
        uint8_t major, minor;
        bool known, filter;
        const char* text;
    } cases[] = {{0, 0, true, false, "00.00"}, {1, 0, true, false, "01.00"}, {1, 1, true, true, "01.01"},
                 {1, 2, true, true, "01.02"},  {1, 3, false, true, "01.03"}, {2, 0, false, true, "02.00"}};
    for (const auto& c : cases) {
        // The bytes after the two version numbers are zero.
        uint8_t block[CRvUserConfig::kSize] = {c.major, c.minor};
        EXPECT_EQ(CRvUserConfig::IsKnownVersion(block), c.known) << c.text;
        EXPECT_EQ(CRvUserConfig::HasPacketFilter(block), c.filter) << c.text;
        EXPECT_EQ(CRvUserConfig::VersionText(block), c.text);
    }
}

} // namespace
