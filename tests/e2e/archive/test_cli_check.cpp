// dravist-cli check: the example archives pass, and every way an archive can be damaged is named on
// a line of its own with exit status 1.
#include "ArchiveKit.h"
#include "TestEnv.h"

#include "archive/ArchiveKey.h"
#include "archive/VersionIni.h"
#include "archive/rar5/Rar5Writer.h"
#include "archive/tpack/TPack.h"
#include "upgrade/Tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using archivekit::RunProgram;

namespace {

const std::string kCli = std::string(DRAVIST_BIN_DIR) + "/dravist-cli";

// The helpers share dir, the test's scratch folder: PackExample makes an archive, Extract takes a
// member out into dir/parts, and Replace puts a changed file back. They are public because the
// damage functions in the case table reach them through a CliCheckTest reference, which protected
// access would not allow even from a derived test class.
class CliCheckTest : public ::testing::Test
{
public:
    // The example folders of family packed by the CLI (on a copy: the creator writes crc.ini into them).
    std::string PackExample(const std::string& family)
    {
        // Packing works on dir/src-FAMILY, so one test may call this once per family. A second
        // call would find the copied files in place, and fs::copy without an overwrite option
        // throws on those.
        const std::string src = dir / ("src-" + family);
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/" + family, src, fs::copy_options::recursive);
        const std::string archive = dir / (family + ".kxa");
        std::string out;
        // The function returns a value, so a fatal ASSERT cannot stand here. A failed pack is
        // recorded and the path returned anyway.
        EXPECT_EQ(RunProgram({kCli, "pack", "-t:" + archive, "-l:" + src}, &out), 0) << out;
        return archive;
    }

    int Check(const std::string& archive, std::string& out) { return RunProgram({kCli, "check", archive}, &out); }

    // The first inner archive's member name.
    std::string InnerName(const std::string& archive)
    {
        archivekit::TmpFilesScope tmp;
        // A failed extraction answers an empty name, which DamagedArchivesNameTheFault turns into
        // a stop before its first case.
        if (CTools().ExtractVersionIni(archive, dir / "v.ini") != 0) return "";
        CVersionIni m;
        m.SetPath(dir / "v.ini");
        // Archives are counted from 1 in the manifest, as in the message "archive 1 'kx16_s.bin'".
        return m.GetArchiveName(1);
    }

    // Member member of archive into dir/parts.
    std::string Extract(const std::string& archive, const std::string& member)
    {
        archivekit::TmpFilesScope tmp;
        std::string why;
        EXPECT_EQ(CTools().ExtractFile(archive, member, dir / "parts", why), 0) << why;
        return dir / ("parts/" + member);
    }

    // Puts files into the archive in place of members of their names (a new archive when missing).
    void Replace(const std::string& archive, const std::vector<std::string>& files)
    {
        // A failing ASSERT leaves only this function. The calling test goes on, with the failure
        // already recorded.
        char key[kArchiveKeyBuffer];
        ASSERT_TRUE(BuildArchiveKey(key));
        CRar5Writer w;
        w.SetKdfLg2(10);
        ASSERT_EQ(w.AddFiles(archive, files, key), 0) << w.GetLastError();
    }

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
};

TEST_F(CliCheckTest, ExampleArchivesPass)
{
    for (const char* family : {"kx16", "kx160", "kx12", "rv05"}) {
        SCOPED_TRACE(family);
        std::string out;
        EXPECT_EQ(Check(PackExample(family), out), 0) << out;
        // The whole output is compared, so even an extra line beside the verdict fails the test.
        EXPECT_EQ(out, "Archive OK\n");
    }
}

TEST_F(CliCheckTest, DamagedArchivesNameTheFault)
{
    struct Case
    {
        const char* name;
        std::function<void(CliCheckTest&, const std::string& archive, const std::string& inner)> damage;
        std::string problem;  // a part of the line that names it
    } cases[] = {
        {"bytes of the outer archive changed",
         [](CliCheckTest&, const std::string& a, const std::string&) {
             std::string bytes = testenv::ReadFile(a);
             for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
             testenv::WriteFile(a, bytes);
         },
         "the archive cannot be read"},
        {"cut short",
         [](CliCheckTest&, const std::string& a, const std::string&) {
             const std::string bytes = testenv::ReadFile(a);
             testenv::WriteFile(a, bytes.substr(0, bytes.size() - 100));
         },
         "the archive cannot be read"},
        {"bytes appended after its end",
         [](CliCheckTest&, const std::string& a, const std::string&) {
             testenv::WriteFile(a, testenv::ReadFile(a) + "hidden\n");
         },
         "7 bytes follow the end of the archive"},
        {"not an archive",
         [](CliCheckTest&, const std::string& a, const std::string&) { testenv::WriteFile(a, "not an archive"); },
         "the archive cannot be read"},
        {"inner archive damaged",
         [](CliCheckTest& t, const std::string& a, const std::string& inner) {
             const std::string path = t.Extract(a, inner);
             std::string bytes = testenv::ReadFile(path);
             for (size_t i = 1024; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
             testenv::WriteFile(path, bytes);
             t.Replace(a, {path});
         },
         "kx16_s.bin: "},
        {"inner archive missing",
         [](CliCheckTest& t, const std::string& a, const std::string&) {
             const std::string manifest = t.Extract(a, "version.ini");
             fs::remove(a);
             t.Replace(a, {manifest});
         },
         "version.ini: archive 1 'kx16_s.bin' is not in the archive"},
        {"manifest missing",
         [](CliCheckTest& t, const std::string& a, const std::string& inner) {
             const std::string path = t.Extract(a, inner);
             fs::remove(a);
             t.Replace(a, {path});
         },
         "the archive holds no version.ini"},
        {"folder changed after packing",
         [](CliCheckTest& t, const std::string& a, const std::string& inner) {
             std::string out;
             ASSERT_EQ(RunProgram({kCli, "unpack", a, t.dir / "un"}, &out), 0) << out;
             testenv::WriteFile(t.dir / "un/kx16_s/app/readme.txt", "changed after packing\n");
             char table[kArchiveKeyBuffer];
             ASSERT_TRUE(GetArchiveKeyTable(table));
             fs::create_directories(t.dir / "parts");
             ASSERT_TRUE(TPack_CreateArchive((t.dir / "un/kx16_s").c_str(), (t.dir / ("parts/" + inner)).c_str(), table));
             t.Replace(a, {t.dir / ("parts/" + inner)});
         },
         "kx16_s.bin: folder 'app' does not match crc.ini"},
    };
    const std::string good = PackExample("kx16");
    const std::string inner = InnerName(good);
    ASSERT_EQ(inner, "kx16_s.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir / "damaged.kxa";
        fs::copy_file(good, archive, fs::copy_options::overwrite_existing);
        fs::remove_all(dir / "parts");
        fs::remove_all(dir / "un");
        c.damage(*this, archive, inner);
        std::string out;
        EXPECT_EQ(Check(archive, out), 1) << out;
        EXPECT_NE(out.find(c.problem), std::string::npos) << out;
        EXPECT_EQ(out.find("Archive OK"), std::string::npos) << out;
    }
}

// The archive is named as the user gave it, folder and all, in the problem and in the summary.
TEST_F(CliCheckTest, ArchiveNamedAsGiven)
{
    fs::create_directories(dir / "sub");
    testenv::WriteFile(dir / "sub/bad.kxa", "not an archive");
    struct Case { const char* given; const char* problem; };
    const Case cases[] = {
        {"sub/bad.kxa", "the archive cannot be read: sub/bad.kxa is not a RAR archive\n"},
        {"sub/none.kxa", "the archive cannot be read: Cannot open sub/none.kxa\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::string out;
        EXPECT_EQ(RunProgram({kCli, "check", c.given}, &out, dir.Path()), 1) << out;
        EXPECT_NE(out.find(c.problem), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("1 problem found in ") + c.given + "\n"), std::string::npos) << out;
    }
}

TEST_F(CliCheckTest, ScriptFaultsAreNamedByLine)
{
    archivekit::UpgradeFolder f;
    f.files = {{"app/a.txt", "a"}, {"bios.hex", ":00000001FF\n"}};
    archivekit::MakeUpgradeFolder(dir / "in/kx16_s", f);
    const std::string script = "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n\n[Script]\n"
                               "adapter = kx16\n"                        // 8
                               "command = open udp\n"                    // 9
                               "command = prepare 4 20 app\n"            // 10: label 20 never follows
                               "command = frobnicate now\n"              // 11
                               "command = wait 0\n"                      // 12
                               "dir_contens = web > a:\\web\\\n"         // 13: no such folder
                               "dir_contens = app a:\\app\n"             // 14: no ">"
                               "telnet = response >\n"                   // 15: no command before
                               "command = label 5\n"                     // 16
                               "command = upgrade bios missing.hex 2\n"  // 17
                               "command = upgrade bios bios.hex modified 2 check_bios_to:1.20\n"
                               "command = prepare 9 1\n"                 // 19
                               "command = prepare 1 5\n";                // 20: label 5 is before it
    testenv::WriteFile(dir / "in/kx16_s/upgrade.ini", script);
    std::string out;
    // The paths are relative to the folder given as the last argument, which is why the result is
    // then found as dir/s.kxa.
    ASSERT_EQ(RunProgram({kCli, "pack", "-t:s.kxa", "-l:in"}, &out, dir.Path()), 0) << out;
    ASSERT_EQ(Check(dir / "s.kxa", out), 1) << out;
    const std::string p = "kx16_s.bin: upgrade.ini line ";
    for (const std::string& want : std::vector<std::string>
         {p + "10: label 20 is jumped to but does not follow", p + "11: unknown command 'frobnicate now'",
          p + "12: 'wait 0' needs a number of seconds from 1", p + "13: dir_contens: folder 'web' is not in the inner archive",
          p + "14: dir_contens 'app a:\\app' is not 'FOLDER > DESTINATION'",
          p + "15: telnet response without a command before it",
          p + "17: upgrade bios: file 'missing.hex' is not in the inner archive", p + "19: prepare step '9' is not 1 to 4",
          p + "20: label 5 is jumped to but does not follow"})
        EXPECT_NE(out.find(want + "\n"), std::string::npos) << want << "\n" << out;
    // The total equals the nine expected texts, so a further complaint about a correct line would
    // show here.
    EXPECT_NE(out.find("9 problems found"), std::string::npos) << out;
}

// A script that does nothing to the adapter would end "OK" having done nothing: the check says so.
TEST_F(CliCheckTest, ScriptThatRunsNoCommandIsNamed)
{
    const std::string head = "[Upgrade]\nadapter=kx16\nversion=1.00\nmodel=S\ndevices=ups1\n\n[Script]\nadapter = kx16\n";
    struct Case
    {
        const char* name;
        std::string script;  // after the adapter line
        bool runs;
    } cases[] = {
        {"adapter line only", "", false},
        {"links, waits and labels only", "command = open udp telnet\ncommand = wait 2\ncommand = label 3\n"
                                         "command = logmsg nothing\ncommand = close udp telnet\n", false},
        {"one telnet command", "command = open telnet\ntelnet = ver\ncommand = close telnet\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "in");
        archivekit::UpgradeFolder f;
        f.files = {{"app/a.txt", "a"}};
        archivekit::MakeUpgradeFolder(dir / "in/kx16_s", f);
        testenv::WriteFile(dir / "in/kx16_s/upgrade.ini", head + c.script);
        std::string out;
        fs::remove(dir / "s.kxa");
        ASSERT_EQ(RunProgram({kCli, "pack", "-t:s.kxa", "-l:in"}, &out, dir.Path()), 0) << out;
        const int status = Check(dir / "s.kxa", out);
        const bool named = out.find("kx16_s.bin: upgrade.ini runs no command on the adapter\n") != std::string::npos;
        EXPECT_EQ(named, !c.runs) << out;
        if (!c.runs) { EXPECT_EQ(status, 1) << out; }
        EXPECT_EQ(out.find("Archive OK") != std::string::npos, c.runs && status == 0) << out;
    }
}

} // namespace