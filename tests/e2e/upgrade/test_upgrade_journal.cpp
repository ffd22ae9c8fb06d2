// What a whole upgrade says to the adapter, read from kxsim's journal: the files put over FTP in
// the order the program reports them (each under a temporary name, renamed when whole), the part
// whose checksum matches left out, chip.ini after the application part.
#include "KxSimProcess.h"
#include "RunProgram.h"
#include "TestEnv.h"

#include "links/FtpConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Adapter paths as one spelling: "a:\app\x" and "a:/app/x" are the same file.
std::string Norm(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return Lower(s);
}

// The files the program reports as put, in its order ("FTP>> <name> put to the host (3 ms)").
std::vector<std::string> ReportedPuts(const std::string& output)
{
    std::vector<std::string> out;
    std::istringstream in(output);
    const std::string head = "FTP>> ", tail = " put to the host";
    for (std::string l; std::getline(in, l);) {
        const size_t t = l.find(tail);
        if (l.rfind(head, 0) == 0 && t != std::string::npos) out.push_back(Norm(l.substr(head.size(), t - head.size())));
    }
    return out;
}

// The arguments of one verb in the journal's FTP commands, in order.
std::vector<std::string> Arguments(const std::vector<std::string>& commands, const std::string& verb)
{
    std::vector<std::string> out;
    for (const auto& c : commands)
        if (c.rfind(verb + " ", 0) == 0) out.push_back(Norm(c.substr(verb.size() + 1)));
    return out;
}

size_t IndexOf(const std::vector<std::string>& v, const std::string& s)
{
    return size_t(std::find(v.begin(), v.end(), s) - v.begin());
}

class UpgradeJournal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Start({"--kx16", "1", "--boot-ms", "50", "--flash-ms", "50"})) << sim.Error();
        dev = sim.Devices().at(0);
        cfg = work / "dravist.ini";
        ASSERT_TRUE(WriteFile(cfg, "[Dravist]\nTelnetPort=" + std::to_string(sim.TelnetPort()) +
                                       "\nFtpPort=" + std::to_string(sim.FtpPort()) + "\n"));
        // The creator writes each folder's crc.ini into it while it packs: work on a copy.
        fs::copy(std::string(DRAVIST_SOURCE_DIR) + "/examples/kx16", work / "src", fs::copy_options::recursive);
        auto r = Cli({"pack", "-t:" + archive, "-l:" + (work / "src")});
        ASSERT_EQ(r.status, 0) << r.output;
    }

    testrun::Result Cli(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {"env", "DRAVIST_CONFIG=" + cfg, std::string(DRAVIST_BIN_DIR) + "/dravist-cli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testrun::Run(argv);
    }

    testrun::Result Upgrade()
    {
        return Cli({"upgrade", "--archive", archive, "--address", dev.address, "--device", "DEV1", "--params",
                    "NOBIOS", "--system-version", "CRTOS:1.10"});
    }

    KxSimProcess sim;
    SimDevice dev;
    ScratchDir work;
    std::string cfg;
    std::string archive = work / "kx16.kxa";
};

TEST_F(UpgradeJournal, FilesPutInOrderWithTheInstalledPartLeftOutAndChipIniAfterThePart)
{
    // The application part as it reaches the adapter: every file under a:\app.
    const std::string appSrc = work / "src/kx16_s/app";
    std::set<std::string> appFiles;
    for (const auto& e : fs::recursive_directory_iterator(appSrc))
        if (e.is_regular_file() && Lower(e.path().filename().string()) != "crc.ini")
            appFiles.insert(Norm("a:/app/" + fs::relative(e.path(), appSrc).string()));
    ASSERT_FALSE(appFiles.empty());

    struct Run
    {
        const char* name;
        bool appPartSent;  // false: the adapter's checksum matches the archive's
    };
    const Run runs[] = {{"fresh adapter", true}, {"same archive again: the part is in date", false}};
    size_t seen = 0;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        auto r = Upgrade();
        ASSERT_EQ(r.status, 0) << r.output;
        const auto all = sim.Journal(dev.address, "FTP");
        ASSERT_GE(all.size(), seen);
        const std::vector<std::string> ftp(all.begin() + std::ptrdiff_t(seen), all.end());
        seen = all.size();
        // Each file as it ended on the adapter: put under a temporary name, then renamed.
        std::vector<std::string> stored;
        for (const auto& f : StoredFiles(ftp)) stored.push_back(Norm(f));
        for (const auto& f : Arguments(ftp, "STOR")) EXPECT_TRUE(f.size() > 4 && f.substr(f.size() - 4) == ".$$$") << f;

        // The journal lists what the program says it put, in the same order.
        EXPECT_EQ(stored, ReportedPuts(r.output)) << r.output;

        std::set<std::string> app;
        size_t lastApp = 0;
        for (size_t i = 0; i < stored.size(); ++i)
            if (appFiles.count(stored[i])) {
                app.insert(stored[i]);
                lastApp = i;
            }
        EXPECT_EQ(app, run.appPartSent ? appFiles : std::set<std::string>{});
        // The adapter's new checksum only with the part it stands for.
        EXPECT_EQ(IndexOf(stored, "b:/crc.ini") < stored.size(), run.appPartSent);

        // chip.ini every time, once, after every file of the application part and its checksum.
        const size_t chip = IndexOf(stored, "a:/chip.ini");
        ASSERT_LT(chip, stored.size());
        EXPECT_EQ(std::count(stored.begin(), stored.end(), "a:/chip.ini"), 1);
        if (run.appPartSent) {
            EXPECT_GT(chip, lastApp);
            EXPECT_GT(chip, IndexOf(stored, "b:/crc.ini"));
        }

        // On a fresh adapter each folder is made before the first file put into it.
        std::vector<std::string> said;
        for (const auto& c : ftp) said.push_back(Norm(c));
        for (const auto& f : run.appPartSent ? app : std::set<std::string>{}) {
            const size_t mkd = IndexOf(said, "mkd " + f.substr(0, f.rfind('/')));
            EXPECT_LT(mkd, IndexOf(said, "stor " + CFtpConnection::TempPutName(f.c_str()))) << f;
        }
    }
}

} // namespace
