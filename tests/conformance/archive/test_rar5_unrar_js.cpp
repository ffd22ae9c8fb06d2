// Our RAR 5 archives read by the official unrar library (node-unrar-js, its WebAssembly build),
// and RAR's own archives listed alike by unrar and by our reader.
#include "RunProgram.h"
#include "TestEnv.h"

#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

// The wrong-key test spells out this string again with only its last letter in upper case; a
// change here must be made there too, or that near miss is no longer one.
constexpr const char* kKey = "aXqSRcSPsoTdeEz";

// One run of the script, sorted by Run() from its tagged output lines.
struct Unrar
{
    // Stays -1 when the script could not be started, so a test that expects 0 or 1 fails instead
    // of passing on empty lists.
    int status = -1;
    std::vector<std::string> files;      // "size encrypted method name"
    std::vector<std::string> extracted;  // "size name"
    std::string error;                   // "REASON message"
    // The whole output, untagged lines included, for the failure messages.
    std::string output;
};

// Each test skips itself when node or the unrar package is absent: a skip in SetUp keeps the test
// body from running.
class UnrarJs : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_node = testrun::FindInPath("node");
        if (m_node.empty()) GTEST_SKIP() << "node is not installed; the unrar conformance test is skipped";
        if (!fs::exists(kScriptDir + "/node_modules/node-unrar-js/package.json")) {
            GTEST_SKIP() << "node-unrar-js is missing (run scripts/setup, or npm ci in tests/conformance); skipped";
        }
    }

    // Takes the script's own arguments, command first, and puts node and the script path before
    // them. Lines without a known tag stay only in output, and of several ERROR lines the last one
    // counts.
    Unrar Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {m_node, kScriptDir + "/unrar-check.js"});
        const testrun::Result r = testrun::Run(args);
        Unrar u;
        u.output = r.output;
        u.status = r.started ? r.status : -1;
        std::istringstream in(r.output);
        std::string line;
        while (std::getline(in, line)) {
            // Each substr drops exactly its tag and the blank: "FILE 17 1 Storing kx16_odd.bin" is
            // kept as "17 1 Storing kx16_odd.bin".
            if (line.rfind("FILE ", 0) == 0) u.files.push_back(line.substr(5));
            else if (line.rfind("EXTRACTED ", 0) == 0) u.extracted.push_back(line.substr(10));
            else if (line.rfind("ERROR ", 0) == 0) u.error = line.substr(6);
        }
        return u;
    }

    const std::string kScriptDir = std::string(DRAVIST_SOURCE_DIR) + "/tests/conformance";
    std::string m_node;
};

// The same size and seed give the same bytes on each call, so a test can rebuild the expected
// content instead of keeping it.
std::string Random(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// An upgrade archive as the creator makes it: inner archives and the manifest through a file list.
std::map<std::string, std::string> MakeUpgradeArchive(const ScratchDir& dir, const std::string& arc, const char* key)
{
    // The sizes sit around the 16-byte AES block: nothing, one byte, exactly one block, one block
    // and a byte, then 196613 (12288 blocks and 5 bytes) and 300001 (18750 blocks and 1 byte).
    std::map<std::string, std::string> content = {
        {"version.ini", "[Archive]\r\nArchives=2\r\n"},
        {"empty.bin", ""},
        {"one.bin", "1"},
        {"kx16_block.bin", Random(16, 1)},
        {"kx16_odd.bin", Random(17, 2)},
        {"kx160_big.bin", Random(65536 * 3 + 5, 3)},
        {"rv05.bin", Random(300001, 4)},
    };
    std::string list;
    for (const auto& [name, data] : content) {
        EXPECT_TRUE(WriteFile(dir / name, data));
        list += dir / name + "\r\n";
    }
    EXPECT_TRUE(WriteFile(dir / "filelist.lst", list));
    CRar5Writer w;  // the format's own KDF count
    // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(w.AddFileList(arc, dir / "filelist.lst", key), kRar5Ok) << w.GetLastError();
    // With the sources gone, the returned map is what the tests compare against.
    for (const auto& [name, data] : content) fs::remove(dir / name);
    return content;
}

TEST_F(UnrarJs, ListsAndExtractsOurEncryptedArchiveByteForByte)
{
    ScratchDir dir;
    const std::string arc = dir / "upgrade.kxa";
    const auto content = MakeUpgradeArchive(dir, arc, kKey);

    const Unrar list = Run({"list", arc, kKey});
    ASSERT_EQ(list.status, 0) << list.output;
    ASSERT_EQ(list.files.size(), content.size());
    // The fields are split at blanks, which works because no member name here contains one.
    for (const std::string& f : list.files) {
        std::istringstream in(f);
        uint64_t size = 0;
        int encrypted = 0;
        std::string method, name;
        in >> size >> encrypted >> method >> name;
        ASSERT_TRUE(content.count(name)) << f;
        EXPECT_EQ(size, content.at(name).size()) << name;
        EXPECT_EQ(encrypted, 1) << name;
        EXPECT_EQ(method, "Storing") << name;
    }

    ScratchDir out;
    const Unrar ex = Run({"extract", arc, out.Path(), kKey});
    ASSERT_EQ(ex.status, 0) << ex.output;
    EXPECT_EQ(ex.extracted.size(), content.size());
    for (const auto& [name, data] : content) EXPECT_EQ(ReadFile(out / name), data) << name;
}

TEST_F(UnrarJs, WrongKeyIsRefusedByUnrarToo)
{
    ScratchDir dir;
    const std::string arc = dir / "upgrade.kxa";
    MakeUpgradeArchive(dir, arc, kKey);
    // The first key differs from the right one only in the case of its last letter, the second
    // altogether.
    for (const char* key : {"aXqSRcSPsoTdeEZ", "password"}) {
        ScratchDir out;
        const Unrar ex = Run({"extract", arc, out.Path(), key});
        EXPECT_EQ(ex.status, 1) << ex.output;
        // rfind at position 0 is a prefix test: the reason must match, the message after it may
        // vary.
        EXPECT_EQ(ex.error.rfind("ERAR_BAD_PASSWORD", 0), 0u) << ex.output;
        EXPECT_TRUE(fs::is_empty(out.Path()));
    }
}

// unrar checks the keyed checksums we write: one spoilt data byte is reported as bad data, so the
// byte-for-byte pass above also proves the checksums right.
TEST_F(UnrarJs, UnrarVerifiesOurChecksums)
{
    ScratchDir dir;
    ASSERT_TRUE(WriteFile(dir / "a.bin", Random(1000, 7)));
    // The cast gives both list elements one type; a bare nullptr beside kKey would leave the
    // loop's list type undeducible.
    for (const char* key : {kKey, static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        const std::string arc = dir / (key ? "enc.rar" : "plain.rar");
        CRar5Writer w;
        ASSERT_EQ(w.AddFiles(arc, {dir / "a.bin"}, key), kRar5Ok);
        ScratchDir out;
        std::vector<std::string> args = {"extract", arc, out.Path()};
        if (key) args.push_back(key);
        // The untouched archive must pass first, so the later failure can only come from the
        // changed byte.
        ASSERT_EQ(Run(args).status, 0);

        CRar5Reader r;
        ASSERT_EQ(r.Open(arc), kRar5Ok);
        // The reader serves only to find the member's data. Offset 300 lies well inside its 1000
        // bytes, so the headers stay intact and the error is about data.
        const uint64_t at = r.GetEntries()[0].dataOffset + 300;
        r.Close();
        std::string raw = ReadFile(arc);
        // An XOR with a nonzero value changes the byte whatever it held.
        raw[at] ^= 0x20;
        ASSERT_TRUE(WriteFile(arc, raw));
        ScratchDir out2;
        // Element 2 is the output folder; the second run gets a fresh one, apart from the files of
        // the good run.
        args[2] = out2.Path();
        const Unrar bad = Run(args);
        EXPECT_EQ(bad.status, 1) << bad.output;
        EXPECT_EQ(bad.error.rfind("ERAR_BAD_DATA", 0), 0u) << bad.output;
    }
}

TEST_F(UnrarJs, ReplacedMemberIsListedOnceWithItsNewData)
{
    ScratchDir dir;
    const std::string arc = dir / "upgrade.kxa";
    MakeUpgradeArchive(dir, arc, kKey);
    // The subfolder gives the new file another path but the same file name, and it is by that name
    // that the member is replaced.
    fs::create_directories(dir / "v2");
    ASSERT_TRUE(WriteFile(dir / "v2/version.ini", "[Archive]\r\nArchives=3\r\n"));
    CRar5Writer w;
    ASSERT_EQ(w.AddFiles(arc, {dir / "v2/version.ini"}, kKey), kRar5Ok) << w.GetLastError();

    ScratchDir out;
    const Unrar ex = Run({"extract", arc, out.Path(), kKey});
    ASSERT_EQ(ex.status, 0) << ex.output;
    // An extract run prints FILE lines too. Seven is the number of members MakeUpgradeArchive
    // packs; an old version.ini left beside the new one would make eight.
    EXPECT_EQ(ex.files.size(), 7u);
    EXPECT_EQ(ReadFile(out / "version.ini"), "[Archive]\r\nArchives=3\r\n");
    // A member that was not replaced must come through the rewrite unchanged.
    EXPECT_EQ(ReadFile(out / "rv05.bin"), Random(300001, 4));
}

TEST_F(UnrarJs, RarsOwnArchivesListAlike)
{
    const std::string fixtures = testenv::RarFixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << testenv::kNoRarFixtures;
    for (const char* f : {"test_read_format_rar5_stored.rar", "test_read_format_rar5_stored_manyfiles.rar",
                          "test_read_format_rar5_compressed.rar", "test_read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(f);
        const Unrar list = Run({"list", fixtures + f});
        ASSERT_EQ(list.status, 0) << list.output;
        CRar5Reader r;
        ASSERT_EQ(r.Open(fixtures + f), kRar5Ok) << r.GetLastError();
        ASSERT_EQ(list.files.size(), r.GetEntries().size());
        for (size_t i = 0; i < list.files.size(); ++i) {
            const tagRar5Entry& e = r.GetEntries()[i];
            std::istringstream in(list.files[i]);
            uint64_t size = 0;
            int encrypted = 0;
            std::string method, name;
            in >> size >> encrypted >> method >> name;
            EXPECT_EQ(name, e.name);
            EXPECT_EQ(size, e.size);
            EXPECT_EQ(encrypted != 0, e.encrypted) << name;
            EXPECT_EQ(method == "Storing", !e.compressed) << name << " " << method;
        }
    }
}

} // namespace
