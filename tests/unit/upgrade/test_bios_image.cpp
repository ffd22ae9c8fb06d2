// Personalising a BIOS image's template fields, and running the programming tool on it (here a
// stand-in script that records its arguments and answers as told).
#include "upgrade/UpgKx16bios.h"

#include "base/TmpFileManager.h"
#include "upgrade/BiosData.h"
#include "upgrade/Tools.h"

#include "BiosImage.h"
#include "RunningProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testbios::Bytes;
using testbios::DataRecords;
using testbios::EndRecord;
using testbios::Record;

namespace {

// The bytes of every data block, joined with a separator that the template never holds.
std::string DataText(const CBiosData& bios)
{
    std::string s;
    for (int i = 0; i < bios.GetCount(); ++i) {
        const CDataBlock* b = bios.GetBlock(i);
        // Blocks of other types, such as segment addresses, are left out. The string is built with
        // the block's size, so zero bytes in the data are kept.
        if (b->GetType() == 0) s += std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize()) + '\x01';
    }
    return s;
}

std::string LoadData(const char* path)
{
    CBiosData bios;
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_TRUE(bios.LoadHex(path));
    return DataText(bios);
}

int CountFiles(const std::string& folder, const std::string& prefix)
{
    int n = 0;
    // A folder that cannot be opened counts as holding no files.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
        closedir(d);
    }
    return n;
}

struct FieldCase
{
    const char* name;
    const char *address, *netmask, *gateway;
    int dhcp, memory;
    const char* expected;   // the template after personalising
};

class Personalise : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(Personalise, WritesEachFieldInPlace)
{
    const FieldCase& c = GetParam();
    testbios::TmpFilesScope tmp;
    const std::string image = testbios::TemplateImage();
    // Images are handled by file number. GetName turns a number into the path.
    int in = tmp.NewFile("h", image);

    CUpgKx16bios bios;
    int out = -1;
    ASSERT_EQ(bios.PrepareImage(in, out, c.address, c.netmask, c.gateway, c.dhcp, c.memory), 1);
    ASSERT_GT(out, 0);

    std::string before = LoadData(tmp.Files().GetName(in));
    std::string after = LoadData(tmp.Files().GetName(out));
    // The template's place is looked up in the source image, where the placeholders are still
    // present.
    size_t at = before.find(testbios::TemplateText());
    ASSERT_NE(at, std::string::npos);
    // Only the placeholders changed: everything around them, and the image's length, stayed.
    std::string expected = before;
    // The expected text replaces as many characters as it has itself, so the rest of the image
    // keeps its offsets and the comparison covers every data byte.
    expected.replace(at, std::strlen(c.expected), c.expected);
    EXPECT_EQ(after, expected);
    // The source image is left as it was.
    EXPECT_EQ(testenv::ReadFile(tmp.Files().GetName(in)), image);
}

const FieldCase kFields[] = {
    {"padded_address_dhcp_two_memory_five", "10.0.0.1", "255.0.0.0", "10.0.0.254", 2, 5,
     "[IP]\r\nADDRESS=10.0.0.1       \r\nNETMASK=255.0.0.0      \r\nGATEWAY=10.0.0.254     \r\n"
     "DHCP=1\r\nTCPIPMEM=005\r\n"},
    {"full_width_values_dhcp_off", "192.168.100.200", "255.255.255.252", "192.168.100.201", 0, 999,
     "[IP]\r\nADDRESS=192.168.100.200\r\nNETMASK=255.255.255.252\r\nGATEWAY=192.168.100.201\r\n"
     "DHCP=0\r\nTCPIPMEM=999\r\n"},
    {"negative_dhcp_is_off_empty_gateway", "127.0.0.10", "255.255.255.0", "", -1, 60,
     "[IP]\r\nADDRESS=127.0.0.10     \r\nNETMASK=255.255.255.0  \r\nGATEWAY=               \r\n"
     "DHCP=0\r\nTCPIPMEM=060\r\n"},
};

// The case's name becomes part of the test's name, where GoogleTest allows only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, Personalise, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

struct RefusedCase
{
    const char* name;
    std::string image;
    const char* address;
    int memory;
};

std::string ImageOf(const std::string& text)
{
    // The type 2 record sets the segment F000 for the data that follows, and the end record closes
    // the image.
    return Record(2, 0, {0xF0, 0x00}) + DataRecords(0, testbios::FromText(text)) + EndRecord();
}

std::vector<RefusedCase> Refused()
{
    const std::string t = testbios::TemplateText();
    std::string noMemory = t.substr(0, t.find("TCPIPMEM"));
    // All five fields are present here, so only their order can be the cause of the refusal.
    std::string swapped = "NETMASK=$$$.$$$.$$$.$$$ ADDRESS=$$$.$$$.$$$.$$$ GATEWAY=$$$.$$$.$$$.$$$ DHCP=$ TCPIPMEM=$$$";
    // The long address has 16 characters, one more than its field. 1000 would need a fourth digit
    // and -1 has no three-digit form.
    return {
        {"no_placeholder", ImageOf("[IP]\r\nADDRESS=1.2.3.4\r\n"), "10.0.0.1", 60},
        {"template_incomplete", ImageOf(noMemory), "10.0.0.1", 60},
        {"netmask_before_address", ImageOf(swapped), "10.0.0.1", 60},
        // The fields must lie in one block: a gap in the addresses splits it.
        {"template_split_over_blocks",
         Record(2, 0, {0xF0, 0x00}) + DataRecords(0, testbios::FromText(t.substr(0, 40))) +
             DataRecords(0x4000, testbios::FromText(t.substr(40))) + EndRecord(),
         "10.0.0.1", 60},
        {"address_too_long", testbios::TemplateImage(), "1234.1234.1234.1", 60},
        {"memory_above_999", testbios::TemplateImage(), "10.0.0.1", 1000},
        {"memory_negative", testbios::TemplateImage(), "10.0.0.1", -1},
        {"not_an_image", "hello\n", "10.0.0.1", 60},
    };
}

class PersonaliseRefused : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(PersonaliseRefused, MakesNoCopy)
{
    const RefusedCase& c = GetParam();
    testbios::TmpFilesScope tmp;
    int in = tmp.NewFile("h", c.image);
    CUpgKx16bios bios;
    // A value other than -1 proves that PrepareImage itself resets the number when it fails.
    int out = 123;
    EXPECT_EQ(bios.PrepareImage(in, out, c.address, "255.255.255.0", "0.0.0.0", 0, c.memory), 0);
    EXPECT_EQ(out, -1);
    // The source was created with the prefix h, so it is not counted. A file left over from a
    // half-made copy would be.
    EXPECT_EQ(CountFiles(tmp.Files().GetTmpFolder(), "mh"), 0);
}

INSTANTIATE_TEST_SUITE_P(Images, PersonaliseRefused, ::testing::ValuesIn(Refused()),
                         [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

TEST(PersonaliseBlocks, LastBlockWithTheTemplateWinsAndItMayEndTheBlock)
{
    testbios::TmpFilesScope tmp;
    // Two templates in two segments; the later one ends exactly at its block's end.
    const std::string t = testbios::TemplateText();
    // 12 is the length of TCPIPMEM=$$$, so the text stops right after the last placeholder,
    // without the line end.
    const std::string last = t.substr(0, t.find("TCPIPMEM=$$$") + 12);
    // The third segment holds plain filler. The template that wins is therefore in the last block
    // that contains one, not simply in the last block.
    int in = tmp.NewFile("h", Record(2, 0, {0xE0, 0x00}) + DataRecords(0, testbios::FromText(t)) +
                                  Record(2, 0, {0xF0, 0x00}) + DataRecords(0, testbios::FromText(last)) +
                                  Record(2, 0, {0xF8, 0x00}) + DataRecords(0, Bytes(64, 0x90)) + EndRecord());
    CUpgKx16bios bios;
    int out = -1;
    ASSERT_EQ(bios.PrepareImage(in, out, "10.1.1.1", "255.255.0.0", "10.1.0.1", 1, 80), 1);
    CBiosData result;
    ASSERT_TRUE(result.LoadHex(tmp.Files().GetName(out)));
    // Seven blocks: three segment records, three data blocks and the end record. The data blocks
    // are at 1, 3 and 5.
    ASSERT_EQ(result.GetCount(), 7);
    auto text = [&](int i) {
        const CDataBlock* b = result.GetBlock(i);
        return std::string(reinterpret_cast<const char*>(b->GetData()), b->GetSize());
    };
    EXPECT_EQ(text(1), t);   // the earlier template is untouched
    EXPECT_EQ(text(3), "[IP]\r\nADDRESS=10.1.1.1       \r\nNETMASK=255.255.0.0    \r\nGATEWAY=10.1.0.1       \r\n"
                       "DHCP=1\r\nTCPIPMEM=080");
}

// A stand-in for the programming tool: records its arguments, prints and logs as its mode file says.
class FakeTool
{
public:
    // logLines is placed between single quotes as the format of the shell's printf. A \\n in a C++
    // literal becomes a line end there, while an apostrophe or a percent sign would change the
    // script's meaning.
    explicit FakeTool(const std::string& mode, const std::string& logLines = "Flash image programmed\n")
    {
        // The script empties args beside itself at each run, so Args() shows the latest run only.
        // It writes one argument per line, which keeps embedded spaces visible, and takes the
        // log's path from the argument that starts with /log:.
        std::string script =
            "#!/bin/sh\n"
            "d=$(dirname \"$0\")\n"
            ": > \"$d/args\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; case \"$a\" in /log:*) log=${a#/log:};; esac; done\n"
            "printf '" + logLines + "' > \"$log\"\n"
            "echo 'Sending image 50%'\n";
        // Each failing mode adds one sign only: a message on standard output, a message on
        // standard error, or the exit status. Any other mode ends with status 0.
        if (mode == "aborted") script += "echo 'Error: Transfer aborted by target'\n";
        if (mode == "failed") script += "echo 'ERROR: TRANSFER FAILED' >&2\n";
        if (mode == "exit3") script += "exit 3\n";
        script += "exit 0\n";
        // LoadBios looks for the tool under this name in the folder given to SetToolFolder, and
        // the file must be executable to be started.
        std::string path = m_dir / "chtl.dl_";
        testenv::WriteFile(path, script);
        ::chmod(path.c_str(), 0755);
    }
    std::string Folder() const { return m_dir.Path(); }
    std::vector<std::string> Args() const
    {
        std::vector<std::string> out;
        std::istringstream in(testenv::ReadFile(m_dir / "args"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

private:
    testenv::ScratchDir m_dir;
};

struct LoadFixture : ::testing::Test
{
    testenv::LogCapture log;
    testbios::TmpFilesScope tmp;
    // Members are initialised in the order they are declared, so this line has to stay below tmp.
    int image = tmp.NewFile("h", testbios::TemplateImage());
    std::string ImagePath() { return tmp.Files().GetName(image); }
};

TEST_F(LoadFixture, CommandLineWithAndWithoutSerial)
{
    FakeTool tool("ok");
    CUpgKx16bios bios;
    bios.SetToolFolder(tool.Folder());

    ASSERT_EQ(bios.LoadBios(image, nullptr, "127.0.0.10"), 0);
    std::vector<std::string> a = tool.Args();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], "program");
    EXPECT_EQ(a[1], "/net:127.0.0.10");
    EXPECT_EQ(a[2], "/file:" + ImagePath());
    // rfind with start 0 can match only at the beginning, so this tests for a prefix. The rest of
    // the log file's name is left open.
    EXPECT_EQ(a[3].rfind("/log:" + tmp.Files().GetTmpFolder() + "lg", 0), 0u);
    for (const auto& arg : a) EXPECT_EQ(arg.find("/nofind:"), std::string::npos);

    // An empty serial number counts as none, just like the null pointer above.
    ASSERT_EQ(bios.LoadBios(image, "", "127.0.0.10"), 0);
    EXPECT_EQ(tool.Args().size(), 4u);

    ASSERT_EQ(bios.LoadBios(image, "00A1B2C", "127.0.0.10"), 0);
    a = tool.Args();
    ASSERT_EQ(a.size(), 5u);
    // The serial number goes between the address and the file, which moves /file: from index 2 to
    // 3.
    EXPECT_EQ(a[2], "/nofind:00A1B2C");
    EXPECT_EQ(a[3], "/file:" + ImagePath());
}

TEST_F(LoadFixture, ArgumentsAreNeverSplitOrInterpreted)
{
    FakeTool tool("ok");
    CUpgKx16bios bios;
    bios.SetToolFolder(tool.Folder());
    // Spaces, a semicolon and $(...) would split or run if a shell read the command line. Still
    // five arguments must arrive, each in one piece. The /log: inside the address does not mislead
    // the script, which matches it only at the start of an argument.
    ASSERT_EQ(bios.LoadBios(image, "1 /file:x; rm -rf $HOME", "1.2.3.4 /log:$(id)"), 0);
    std::vector<std::string> a = tool.Args();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1], "/net:1.2.3.4 /log:$(id)");
    EXPECT_EQ(a[2], "/nofind:1 /file:x; rm -rf $HOME");
}

TEST_F(LoadFixture, ToolLogGoesToTheEventLog)
{
    FakeTool tool("ok", "Connecting 127.0.0.10\\nFlash image programmed\\n");
    CUpgKx16bios bios;
    bios.SetToolFolder(tool.Folder());
    ASSERT_EQ(bios.LoadBios(image, nullptr, "127.0.0.10"), 0);
    std::vector<CLogString> e = log.Entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_STREQ(e[0].text, "Connecting 127.0.0.10");
    EXPECT_STREQ(e[1].text, "Flash image programmed");
    EXPECT_EQ(e[1].colour, CCtrlInfoLog::KindColour(kLogProgress));
    EXPECT_EQ(log.Log().GetDataProgress(), 50);
}

struct OutcomeCase
{
    const char* name;
    const char* mode;
    const char* logLines;
    int result;
};

class LoadOutcome : public LoadFixture, public ::testing::WithParamInterface<OutcomeCase>
{
};

TEST_P(LoadOutcome, Result)
{
    const OutcomeCase& c = GetParam();
    FakeTool tool(c.mode, c.logLines);
    CUpgKx16bios bios;
    bios.SetToolFolder(tool.Folder());
    EXPECT_EQ(bios.LoadBios(image, nullptr, "127.0.0.10"), c.result);
}

// One sign of failure is enough for result 1, whichever of the output, the log file or the exit
// status it comes from. Upper and lower case make no difference, and a zero exit status does not
// outweigh an error in the log.
const OutcomeCase kOutcomes[] = {
    {"clean", "ok", "done\\n", 0},
    {"output_says_aborted", "aborted", "done\\n", 1},
    {"stderr_says_failed_in_capitals", "failed", "done\\n", 1},
    {"log_says_error_even_with_exit_zero", "ok", "Start\\nError in transfer: no answer\\n", 1},
    {"exit_status_non_zero", "exit3", "done\\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Tool, LoadOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& i) { return std::string(i.param.name); });

TEST_F(LoadFixture, MissingOrUnusableToolIsMinusOne)
{
    testenv::ScratchDir empty;
    CUpgKx16bios bios;
    // -1 means that the tool could not be run at all, as opposed to 1 for a tool that ran and
    // failed.
    bios.SetToolFolder(empty.Path());
    EXPECT_EQ(bios.LoadBios(image, nullptr, "127.0.0.10"), -1);

    testenv::WriteFile(empty / "chtl.dl_", "#!/bin/sh\nexit 0\n");   // not executable
    EXPECT_EQ(bios.LoadBios(image, nullptr, "127.0.0.10"), -1);
}

TEST(ChipToolRun, StoppedWhenItOverrunsItsTime)
{
    testenv::ScratchDir dir;
    std::string path = dir / "slow";
    // exec puts sleep in the shell's place, so the process that is stopped is the sleeping one and
    // no child remains with the pipe open.
    testenv::WriteFile(path, "#!/bin/sh\necho started\nexec sleep 60\n");
    ::chmod(path.c_str(), 0755);
    CTools tools;
    // The same overrun gives 1 from RunChipTool but -1 from RunAndWait. The line printed before
    // the stop still reaches the callback.
    EXPECT_EQ(tools.RunChipTool({path}, 300), 1);
    std::vector<std::string> lines;
    EXPECT_EQ(tools.RunAndWait({path}, 300, [&](const std::string& l) { lines.push_back(l); }), -1);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
}

TEST(ChipToolRun, RunAndWaitReadsOutputAndIgnoresStatus)
{
    CTools tools;
    std::vector<std::string> lines;
    // A carriage return ends a line just as a line feed does, and standard error goes to the same
    // callback, hence a, b and c. Exit status 4 does not show in the result, which only tells that
    // the program ran.
    EXPECT_EQ(tools.RunAndWait({"/bin/sh", "-c", "printf 'a\\nb\\r'; echo c >&2; exit 4"}, -1,
                               [&](const std::string& l) { lines.push_back(l); }),
              0);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(tools.RunAndWait({}), -1);
    EXPECT_EQ(tools.RunAndWait({"/nonexistent/program"}), -1);
}

TEST(ChipToolRun, AChildKeepingThePipeDoesNotHoldTheWait)
{
    // The tool ends but leaves a process behind that still holds its output.
    CTools tools;
    // The background sleep inherits the output and would keep it open for 30 seconds. Waiting for
    // the end of the output would overrun the limit of 20 seconds, so a result of 0 shows that the
    // end of the shell itself is enough.
    EXPECT_EQ(tools.RunAndWait({"/bin/sh", "-c", "sleep 30 & echo done"}, 20000), 0);
}

TEST(ChipToolRun, ToolStartsAloneWithACleanSignalState)
{
    // Whatever the caller holds: a descriptor without close-on-exec, SIGPIPE ignored, SIGTERM blocked.
    const int stray = ::dup(STDOUT_FILENO);
    ASSERT_GE(stray, 0);
    ASSERT_LT(stray, 256);
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    sigset_t term, mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &mask);

    std::vector<std::string> lines;
    CTools tools;
    const int r = tools.RunAndWait({"/bin/sh", "-c",
                                    "echo \"group $(awk '{print ($5 == '$$')}' /proc/$$/stat)\"; "
                                    "echo \"input $(readlink /proc/$$/fd/0)\"; "
                                    // The shell's own test: nothing of it opens a descriptor.
                                    "n=3; while [ $n -lt 256 ]; do [ -e /proc/$$/fd/$n ] && echo open $n; "
                                    "n=$((n + 1)); done; "
                                    "grep -E '^Sig(Blk|Ign)' /proc/$$/status | tr -d '\\t'"},
                                   20000, [&](const std::string& l) { lines.push_back(l); });
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGPIPE, &before, nullptr);
    ::close(stray);

    EXPECT_EQ(r, 0);
    // Its own process group, its input /dev/null, nothing open but its standard descriptors, no
    // signal blocked or ignored.
    EXPECT_EQ(lines, (std::vector<std::string>{"group 1", "input /dev/null",
                                               "SigBlk:0000000000000000", "SigIgn:0000000000000000"}));
}

TEST(ChipToolRun, KillRunningToolsEndsTheToolWithWhatItStarted)
{
    // What a process ending on a signal does, from another thread than the one that waits.
    testenv::SubreaperScope reaper;
    std::mutex lock;
    std::condition_variable told;
    pid_t helper = 0;
    int result = -2;
    std::thread run([&] {
        CTools tools;
        result = tools.RunAndWait({"/bin/sh", "-c", "sleep 600 & echo $!; exec sleep 600"}, 60000,
                                  [&](const std::string& l) {
                                      std::lock_guard<std::mutex> g(lock);
                                      helper = static_cast<pid_t>(std::atoi(l.c_str()));
                                      told.notify_all();
                                  });
    });
    {
        std::unique_lock<std::mutex> g(lock);
        EXPECT_TRUE(told.wait_for(g, std::chrono::seconds(20), [&] { return helper > 0; })) << "the tool said nothing";
    }
    CTools::KillRunningTools();
    run.join();
    // Ended, long before its time: not stopped at the limit.
    EXPECT_EQ(result, 0);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(testenv::WaitForEnd(helper, 10000)) << "the tool's helper still runs";
    if (!testenv::WaitForEnd(helper, 0)) ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // Nothing is left on the list: a call now signals no one.
    CTools::KillRunningTools();
}

struct FindCase
{
    // Strings with a length, not C strings, because one case has zero bytes in both text and
    // pattern.
    std::string text, pattern;
    long expected;
};

TEST(FindBytes, HorspoolSearch)
{
    // In the second case two x and the eight characters of ADDRESS= come first, so the match is at
    // 10. abcabd fails at 0 only on its last letter and must then be found at 3, without skipping
    // too far. An empty pattern gives -1, not 0.
    const FindCase cases[] = {
        {"ADDRESS=$$$", "ADDRESS=$$$", 0},
        {"xxADDRESS=$$$yy", "$$$", 10},
        {"abcabcabd", "abcabd", 3},
        {"aaaaaaaaab", "aab", 7},
        {"hello", "hellox", -1},
        {"hello", "", -1},
        {"", "a", -1},
        {"abcdef", "f", 5},
        {"abcdef", "g", -1},
        {std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTools::FindBytes(c.text.data(), c.text.size(), c.pattern.data(), c.pattern.size()), c.expected)
            << "'" << c.text << "' / '" << c.pattern << "'";
    EXPECT_EQ(CTools::FindBytes(nullptr, 5, "a", 1), -1);
    EXPECT_EQ(CTools::FindBytes("abc", 3, nullptr, 1), -1);
}

TEST(FindBytes, AgreesWithNaiveSearchOnRandomData)
{
    Bytes text = testbios::RandomBytes(4000, 11);
    // Masking with 3 leaves the values 0 to 3.
    for (uint8_t& b : text) b &= 3;   // a small alphabet gives many partial matches
    Bytes pats = testbios::RandomBytes(600, 12);
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 9. The last pattern ends at 199 + 9 = 208 at most, well inside the
        // 600 bytes.
        size_t len = 1 + pats[i] % 9;
        Bytes p(pats.begin() + i, pats.begin() + i + len);
        for (uint8_t& b : p) b &= 3;
        auto it = std::search(text.begin(), text.end(), p.begin(), p.end());
        long naive = it == text.end() ? -1 : static_cast<long>(it - text.begin());
        EXPECT_EQ(CTools::FindBytes(text.data(), text.size(), p.data(), p.size()), naive);
    }
}

TEST(AppDirectory, IsTheFolderOfThisExecutable)
{
    char real[PATH_MAX];
    // realpath resolves symbolic links and returns no trailing slash, so the folder is compared in
    // that form.
    ASSERT_NE(::realpath(DRAVIST_BIN_DIR, real), nullptr);
    EXPECT_EQ(CTools::GetAppDirectory(), real);
}

} // namespace
