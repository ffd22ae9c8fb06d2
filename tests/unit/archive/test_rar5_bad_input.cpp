// The reader against damaged and hostile archives: every refusal is clear and writes nothing.
#include "Rar5Craft.h"
#include "TestEnv.h"

#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace testenv;
using rar5craft::Member;

namespace {

// The key for the encrypted archives below. WrongKeys tries it one character shorter, one longer
// and in capitals, so those variants must be changed along with it.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

// Looking at the top level is enough: a file left deeper down would show as its folder here.
bool IsEmptyTree(const std::string& dir)
{
    return fs::is_empty(dir);
}

using Contents = std::map<std::string, std::string>;

// Opens `archive` and extracts everything into a fresh folder "out" inside a fresh parent;
// checks that a refusal is clear, that nothing lands beside "out", and that what is in "out" after
// a refusal are only whole members extracted before the failing one (those in `whole`).
int OpenAndExtract(const std::string& archive, const char* key, std::string* text = nullptr,
                   const Contents& whole = {})
{
    // The parent is new on each call and holds nothing but "out", so a member that escapes one
    // level up shows as a second entry in the count below.
    ScratchDir parent;
    const std::string out = parent / "out";
    fs::create_directories(out);
    CRar5Reader r;
    int rc = r.Open(archive);
    // Extraction is tried only on an archive that opened, so rc is the first refusal met,
    // whichever step gave it.
    if (rc == kRar5Ok) rc = r.ExtractAll(out, key);
    const size_t len = std::strlen(r.GetLastError());
    if (rc != kRar5Ok) {
        EXPECT_GT(len, 0u);
        EXPECT_STRNE(r.GetLastError(), "All OK");
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            // Matched by the last part of the path alone. A leftover folder fails too, unless its
            // name is in `whole`, and with the default empty `whole` nothing at all may remain.
            const std::string name = e.path().filename().string();
            const auto it = whole.find(name);
            EXPECT_TRUE(it != whole.end() && ReadFile(e.path().string()) == it->second)
                << name << " left after: " << r.GetLastError();
        }
    }
    EXPECT_LE(len, 79u);
    EXPECT_EQ(std::distance(fs::directory_iterator(parent.Path()), fs::directory_iterator()), 1);
    if (text) *text = r.GetLastError();
    return rc;
}

// Without a name each call writes to the same t.rar, so the loops over damaged variants keep one
// file in the folder; a test that needs two archives at once must name them.
std::string WriteArchive(const ScratchDir& dir, const std::string& bytes, const char* name = "t.rar")
{
    const std::string path = dir / name;
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

TEST(Rar5BadInput, TruncatedAnywhereIsRefused)
{
    ScratchDir dir;
    std::vector<size_t> offsets;
    const std::string good = rar5craft::Archive({{"a.txt", "alpha"}, {"b.txt", std::string(300, 'b')}}, &offsets);
    // The uncut archive has to pass first, or the refusals below would prove nothing about the
    // cuts.
    ASSERT_EQ(OpenAndExtract(WriteArchive(dir, good), nullptr), kRar5Ok);
    // Cut at every block boundary, one byte either side of it, and inside every block.
    std::vector<size_t> cuts;
    // Stops one short of the end because each step also reads the next offset; the last offset
    // serves only as the end of the block before it.
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        for (size_t c : {offsets[i] - 1, offsets[i], offsets[i] + 1, offsets[i] + 5, (offsets[i] + offsets[i + 1]) / 2,
                         offsets[i + 1] - 1}) {
            cuts.push_back(c);
        }
    }
    // An empty file as well.
    cuts.push_back(0);
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::string text;
        const int rc = OpenAndExtract(WriteArchive(dir, good.substr(0, cut)), nullptr, &text);
        // Both answers are right: a cut that leaves no full signature is no RAR file, a later one
        // is a damaged archive.
        EXPECT_TRUE(rc == kRar5ErrDamaged || rc == kRar5ErrNotRar) << rc << " " << text;
    }
}

TEST(Rar5BadInput, EveryFlippedByteIsCaught)
{
    ScratchDir dir;
    // The lengths, 23 and 40 bytes, are no multiple of the 16-byte cipher block, so the encrypted
    // round also flips bytes of a last block that is only partly data.
    const Contents whole = {{"m.ini", "[Upgrade]\nadapter=kx16\n"}, {"p.bin", std::string(40, '\x5a')}};
    for (const auto& [name, data] : whole) ASSERT_TRUE(WriteFile(dir / name, data));
    for (const char* key : {kKey, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        CRar5Writer w;
        w.SetKdfLg2(2);  // quick: every flip in the salt derives a key anew
        ASSERT_EQ(w.AddFiles(dir / "src.rar", {dir / "m.ini", dir / "p.bin"}, key), kRar5Ok);
        const std::string good = ReadFile(dir / "src.rar");
        fs::remove(dir / "src.rar");
        for (size_t i = 0; i < good.size(); ++i) {
            // The lowest and the highest bit. In a variable-length number the top bit says that
            // another byte follows, so flipping it shifts every field after it, while the low bit
            // only changes a value.
            for (uint8_t mask : {0x01, 0x80}) {
                std::string bad = good;
                bad[i] = static_cast<char>(bad[i] ^ mask);
                std::string text;
                // Damage in p.bin may be found after m.ini is already written, so whole members
                // are allowed to remain; a partial or altered one is not.
                const int rc = OpenAndExtract(WriteArchive(dir, bad), key, &text, whole);
                // Any refusal will do, since the code depends on which field the byte belongs to.
                EXPECT_NE(rc, kRar5Ok) << "byte " << i << " mask " << int(mask);
            }
        }
    }
}

TEST(Rar5BadInput, WrongKeys)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", "data"));
    CRar5Writer w;
    w.SetKdfLg2(3);
    ASSERT_EQ(w.AddFiles(dir / "a.rar", {dir / "a.bin"}, kKey), kRar5Ok);
    struct Case { const char* key; int result; };
    // An empty key counts as no key, not as a wrong one. The right key comes last and shows that
    // the archive itself is sound.
    const Case cases[] = {
        {nullptr, kRar5ErrNoKey},          {"", kRar5ErrNoKey},
        {"aXqSRcSPsoTdeE", kRar5ErrWrongKey}, {"aXqSRcSPsoTdeEzz", kRar5ErrWrongKey},
        {"AXQSRCSPSOTDEEZ", kRar5ErrWrongKey}, {"password", kRar5ErrWrongKey},
        {kKey, kRar5Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(none)");
        EXPECT_EQ(OpenAndExtract(dir / "a.rar", c.key), c.result);
    }
}

TEST(Rar5BadInput, NamesThatWouldLeaveTheFolder)
{
    // Either slash separates folders, and a colon is refused anywhere, as a drive or a stream.
    // "a/.." and "./.." are refused too although "a/.." leads only back to the folder itself: a
    // ".." part is not resolved but rejected.
    const char* const bad[] = {
        "../evil.txt", "..", "a/../../evil.txt", "a/b/../../../evil.txt", "/etc/evil.txt", "/evil.txt",
        "\\evil.txt", "..\\evil.txt", "sub\\..\\..\\evil.txt", "C:evil.txt", "c:\\evil.txt", "C:/evil.txt",
        "ok.txt:stream", "", "./..", "a/..", "evil\n.txt",
    };
    for (const char* name : bad) {
        SCOPED_TRACE(std::string("name \"") + name + "\"");
        // An empty result is how SafeRelativePath says no, so callers must test for it before
        // joining the path to a folder.
        EXPECT_EQ(CRar5Reader::SafeRelativePath(name), "");
        ScratchDir dir;
        // A good member first: the bad one refuses the whole archive before anything is written.
        const std::string arc = WriteArchive(dir, rar5craft::Archive({{"first.txt", "1"}, {name, "evil"}}));
        // No whole members are passed, so first.txt left behind would fail the check inside
        // OpenAndExtract.
        EXPECT_EQ(OpenAndExtract(arc, nullptr), kRar5ErrBadName);
        CRar5Reader r;
        // Opening succeeds in spite of the name; the refusal belongs to extraction, both of
        // everything and of one member.
        ASSERT_EQ(r.Open(arc), kRar5Ok);
        ScratchDir out;
        if (*name) {
            EXPECT_EQ(r.ExtractMember(name, out.Path(), nullptr), kRar5ErrBadName);
        }
        EXPECT_TRUE(IsEmptyTree(out.Path()));
    }
    // A NUL inside a stored name is refused as well.
    EXPECT_EQ(CRar5Reader::SafeRelativePath(std::string("a\0b", 3)), "");

    // Names that stay inside: sub-folders are made, either slash, "." and doubled slashes dropped.
    struct Good { const char* name; const char* path; };
    // The last two only begin or end with dots. Just a part that is exactly ".." climbs, so these
    // are ordinary names and must be kept.
    const Good good[] = {{"sub\\deep\\a.txt", "sub/deep/a.txt"}, {"./b.txt", "b.txt"}, {"c//d.txt", "c/d.txt"},
                         {"..e.txt", "..e.txt"}, {"f..", "f.."}};
    for (const Good& g : good) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(CRar5Reader::SafeRelativePath(g.name), g.path);
        ScratchDir dir;
        CRar5Reader r;
        ASSERT_EQ(r.Open(WriteArchive(dir, rar5craft::Archive({{g.name, "ok"}}))), kRar5Ok);
        ScratchDir out;
        ASSERT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5Ok) << r.GetLastError();
        EXPECT_EQ(ReadFile(out / g.path), "ok");
    }
}

TEST(Rar5BadInput, LinksInTheDestinationAreNotFollowed)
{
    ScratchDir outside;
    ScratchDir dir;
    ScratchDir out;
    // The member's name is harmless by itself, so the name check lets it through; it is the link
    // already standing at "sub" that would carry the file outside.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (out / "sub").c_str()), 0);
    const std::string arc = WriteArchive(dir, rar5craft::Archive({{"sub/evil.txt", "evil"}}));
    CRar5Reader r;
    ASSERT_EQ(r.Open(arc), kRar5Ok);
    // Hence a write error and not kRar5ErrBadName.
    EXPECT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5ErrWrite);
    EXPECT_LE(std::strlen(r.GetLastError()), 79u);
    EXPECT_TRUE(IsEmptyTree(outside.Path()));

    // A link where the member's own file goes is replaced, not written through.
    ASSERT_TRUE(WriteFile(outside / "target.txt", "untouched"));
    ASSERT_EQ(::symlink((outside / "target.txt").c_str(), (out / "plain.txt").c_str()), 0);
    // The same reader is opened again on a second archive, which has to replace the entries of the
    // first.
    ASSERT_EQ(r.Open(WriteArchive(dir, rar5craft::Archive({{"plain.txt", "new"}}))), kRar5Ok);
    ASSERT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5Ok);
    EXPECT_EQ(ReadFile(outside / "target.txt"), "untouched");
    // Reading the new text back is not enough, as it would also come through a link; the entry
    // itself must have become a file.
    EXPECT_FALSE(fs::is_symlink(out / "plain.txt"));
    EXPECT_EQ(ReadFile(out / "plain.txt"), "new");
}

TEST(Rar5BadInput, HugeDeclaredSizesAndOtherLies)
{
    std::string hugeHeader = rar5craft::Signature() + rar5craft::MainBlock();
    {
        // A header that claims to be far larger than the file.
        std::string f;
        rar5craft::U32(f, 0);
        // The four bytes before it stand for the header checksum. The size claims 2^40 bytes with
        // 64 following, so it has to be compared with the file length and not be used for a buffer
        // first.
        rar5craft::Vint(f, uint64_t(1) << 40);
        hugeHeader += f + std::string(64, '\0');
    }
    std::string crypt = rar5craft::Signature() + rar5craft::MainBlock();
    {
        std::string f;
        rar5craft::Vint(f, 4);  // archive encryption header
        rar5craft::Vint(f, 0);
        rar5craft::Vint(f, 0);
        rar5craft::Vint(f, 0);
        // The iteration count as a power of two, 2^15, followed by the 16-byte salt. The block is
        // well formed, so the refusal is for encrypted headers and not for damage.
        f.push_back(15);
        f += std::string(16, 's');
        crypt += rar5craft::Block(f) + rar5craft::EndBlock();
    }
    std::string noMain = rar5craft::Signature() + rar5craft::FileBlock({"a.txt", "x"}) + rar5craft::EndBlock();
    std::string volume = rar5craft::Signature() + rar5craft::MainBlock(0x1) + rar5craft::EndBlock();
    // The older signature is seven bytes and ends in NUL; without the explicit length the literal
    // would lose that byte.
    std::string rar4 = std::string("Rar!\x1a\x07\x00", 7) + std::string(40, '\0');
    // After four checksum bytes come twelve with the continuation bit set. A 64-bit number needs
    // ten at seven bits each, so the reader must give up instead of reading on.
    std::string longVint = rar5craft::Signature() + std::string(4, '\0') + std::string(12, '\xff') + std::string(20, '\0');

    Member bigData{"a.txt", "x"};
    // 2^62 is far past the end of the file but still positive as a signed 64-bit number, so a test
    // for negative sizes alone would miss it.
    bigData.dataSize = uint64_t(1) << 62;
    Member bigUnpacked{"a.txt", "x"};
    bigUnpacked.unpackedSize = uint64_t(INT64_MAX);
    Member maxUnpacked{"a.txt", "x"};
    maxUnpacked.unpackedSize = UINT64_MAX - 1;  // sizes near the top must not wrap
    Member noCrc{"a.txt", "x"};
    noCrc.withCrc = false;
    Member badCrc{"a.txt", "xyz"};
    badCrc.crcOverride = 0x12345678;
    Member split{"a.txt", "x"};
    split.headerFlags = 0x10;
    Member hugeExtra{"a.txt", "x"};
    hugeExtra.extra = rar5craft::Record(1, "");
    hugeExtra.extra[0] = 0x7f;  // record longer than the area
    Member link{"a.txt", "x"};
    link.extra = rar5craft::Record(5, std::string("\x01\x00\x01t", 4));
    Member unknownCrypt{"a.txt", "x"};
    // The first byte is the encryption version, where the other records have 0; then flags, the
    // iteration power and 32 bytes of salt and IV.
    unknownCrypt.extra = rar5craft::Record(1, std::string("\x01\x00\x0f", 3) + std::string(32, '\0'));
    Member hugeKdf{"a.txt", std::string(16, 'x')};
    hugeKdf.unpackedSize = 16;
    // The third byte is the power of two: 0x1f asks for 2^31 rounds, 0x14 and 0x18 below for 2^20
    // and 2^24.
    hugeKdf.extra = rar5craft::Record(1, std::string("\x00\x00\x1f", 3) + std::string(32, '\0'));
    // Far above what the creator writes (2^15): refused before a single round is run.
    Member kdf20{"a.txt", std::string(16, 'x')}, kdf24{"a.txt", std::string(16, 'x')};
    kdf20.extra = rar5craft::Record(1, std::string("\x00\x00\x14", 3) + std::string(32, '\0'));
    kdf24.extra = rar5craft::Record(1, std::string("\x00\x00\x18", 3) + std::string(32, '\0'));
    Member badCheckSum{"a.txt", std::string(16, 'x')};
    // Flag 1 announces 12 more bytes, an 8-byte password check value and its 4-byte checksum. All
    // zeros do not match each other, so the record is found damaged on opening, before any key is
    // tried.
    badCheckSum.extra = rar5craft::Record(1, std::string("\x00\x01\x0f", 3) + std::string(32 + 12, '\0'));

    // `extract` is read only where `open` is kRar5Ok; the 0 in the other rows is never compared.
    struct Case { const char* what; std::string bytes; int open; int extract; };
    // Faults in the structure are met by Open, those in a member's content or in features it needs
    // by extraction. In the 2^24 row a plain member comes first, and still nothing may be written.
    const Case cases[] = {
        {"header larger than the file", hugeHeader, kRar5ErrDamaged, 0},
        {"encrypted headers", crypt, kRar5ErrUnsupported, 0},
        {"no main header", noMain, kRar5ErrDamaged, 0},
        {"volume", volume, kRar5ErrUnsupported, 0},
        {"RAR 4", rar4, kRar5ErrNotRar, 0},
        {"endless vint", longVint, kRar5ErrDamaged, 0},
        {"no end block", rar5craft::Signature() + rar5craft::MainBlock(), kRar5ErrDamaged, 0},
        {"data past the end", rar5craft::Archive({bigData}), kRar5ErrDamaged, 0},
        {"unpacked size lies", rar5craft::Archive({bigUnpacked}), kRar5Ok, kRar5ErrDamaged},
        {"unpacked size near 2^64", rar5craft::Archive({maxUnpacked}), kRar5Ok, kRar5ErrDamaged},
        {"no checksum", rar5craft::Archive({noCrc}), kRar5Ok, kRar5ErrUnsupported},
        {"wrong data CRC", rar5craft::Archive({badCrc}), kRar5Ok, kRar5ErrChecksum},
        {"split member", rar5craft::Archive({split}), kRar5ErrUnsupported, 0},
        {"extra record too long", rar5craft::Archive({hugeExtra}), kRar5ErrDamaged, 0},
        {"link member", rar5craft::Archive({link}), kRar5Ok, kRar5ErrUnsupported},
        {"unknown encryption", rar5craft::Archive({unknownCrypt}), kRar5ErrUnsupported, 0},
        {"KDF count 2^31", rar5craft::Archive({hugeKdf}), kRar5Ok, kRar5ErrUnsupported},
        {"KDF count 2^20", rar5craft::Archive({kdf20}), kRar5Ok, kRar5ErrUnsupported},
        {"KDF count 2^24", rar5craft::Archive({{"b.txt", "y"}, kdf24}), kRar5Ok, kRar5ErrUnsupported},
        {"password check sum wrong", rar5craft::Archive({badCheckSum}), kRar5ErrDamaged, 0},
        {"not an archive", std::string("hello, this is text"), kRar5ErrNotRar, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string arc = WriteArchive(dir, c.bytes);
        CRar5Reader r;
        EXPECT_EQ(r.Open(arc), c.open) << r.GetLastError();
        EXPECT_LE(std::strlen(r.GetLastError()), 79u);
        if (c.open == kRar5Ok) {
            ScratchDir out;
            EXPECT_EQ(r.ExtractAll(out.Path(), kKey), c.extract) << r.GetLastError();
            EXPECT_TRUE(IsEmptyTree(out.Path()));
        } else {
            // A failed Open must leave the reader closed and without entries, even when blocks
            // before the bad one were read.
            EXPECT_FALSE(r.IsOpen());
            EXPECT_TRUE(r.GetEntries().empty());
        }
        EXPECT_EQ(OpenAndExtract(arc, kKey), c.open != kRar5Ok ? c.open : c.extract);
    }
    CRar5Reader r;
    EXPECT_EQ(r.Open("/nonexistent/folder/a.kxa"), kRar5ErrOpen);
    // Only the last part of the path is named, which helps the text keep within its 79 characters.
    EXPECT_STREQ(r.GetLastError(), "Cannot open a.kxa");
}

TEST(Rar5BadInput, ErrorTextsAreCutTo79)
{
    ScratchDir dir;
    const std::string longName(300, 'n');
    const std::string arc = WriteArchive(dir, rar5craft::Archive({{"../" + longName, "x"}}));
    CRar5Reader r;
    ASSERT_EQ(r.Open(arc), kRar5Ok);
    ScratchDir out;
    EXPECT_EQ(r.ExtractAll(out.Path(), nullptr), kRar5ErrBadName);
    EXPECT_LE(std::strlen(r.GetLastError()), 79u);
    // rfind with position 0 tests the beginning only. The fixed words take 28 characters, which
    // leaves at most 51 for a name of 303, so the text has to be cut inside the name.
    EXPECT_EQ(std::string(r.GetLastError()).rfind("Unsafe member name refused: ../nnn", 0), 0u);
    // Without the "../" this name is no member, so the answer is not found instead of unsafe.
    EXPECT_EQ(r.ExtractMember(longName, out.Path(), nullptr), kRar5ErrNotFound);
    EXPECT_LE(std::strlen(r.GetLastError()), 79u);
}

// Members of many salts: the key of each is derived once, however often it is used (a check of
// every member first, then the extraction, then tests of each).
TEST(Rar5BadInput, EachSaltIsDerivedOnce)
{
    std::vector<Member> members;
    for (int i = 0; i < 7; ++i) {
        Member m{"m" + std::to_string(i) + ".bin", std::string(16, 'x')};
        // Version 0, no flags, 2^3 = 8 iterations. Without the flag there is no password check
        // value, so a wrong key cannot be noticed before the data is decrypted and its checksum
        // fails.
        std::string rec("\x00\x00\x03", 3);
        rec += std::string(16, static_cast<char>('a' + i)) + std::string(16, '\0');  // salt, iv
        m.extra = rar5craft::Record(1, rec);
        members.push_back(m);
    }
    ScratchDir dir, out;
    CRar5Reader r;
    ASSERT_EQ(r.Open(WriteArchive(dir, rar5craft::Archive(members))), kRar5Ok);
    EXPECT_EQ(r.ExtractAll(out.Path(), kKey), kRar5ErrChecksum);  // made-up data
    // The results do not matter here. Even if the extraction stopped at its first bad member, this
    // loop asks for the key of all seven.
    for (int i = 0; i < 7; ++i) r.TestMember(i, kKey);
    // Seven salts, seven derivations: more would mean that a key was derived again, fewer that two
    // salts shared one.
    EXPECT_EQ(r.KeyDerivations(), 7);
}

} // namespace
