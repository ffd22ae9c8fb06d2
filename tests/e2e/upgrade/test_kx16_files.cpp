// The KX16-family file upgrade against kxsim: parts copied over FTP, the checksum control, the
// telnet and shell preparation, chip.ini put back and composed, and the faults kxsim can show.
#include "ArchiveKit.h"
#include "Kx16Fixture.h"

#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "archive/CrcIni.h"
#include "base/IniFile.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "links/ConnTimeoutsStore.h"
#include "links/FtpConnection.h"
#include "links/TelConnection.h"
#include "upgrade/EntryUpload.h"
#include "upgrade/PartWalk.h"
#include "upgrade/UpgKx16files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

using namespace testenv;

namespace {

std::string Bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LowerText(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* kTemplateChip =
    "[IP]\r\nADDRESS=10.0.0.5\r\nNETMASK=255.0.0.0\r\nDHCP=0\r\nDNSIP=10.0.0.250\r\n"
    "[SERIAL]\r\nTYPE=RS485\r\nBAUDRATE=19200\r\n"
    "[DEVICE01]\r\nACTIVE=0\r\nPROT=NONE\r\n";

const char* kDefaults = "[meter_serial]\r\nTYPE=RS232\r\nBAUDRATE=\r\nPOOLING=500\r\n"
                        "[METER_dev]\r\nPROT=MODBUS\r\nADDR=17\r\n";

// Files of the part "web" that reach the adapter (relative to the part), with their contents.
const std::vector<std::pair<std::string, std::string>>& PartFiles()
{
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"index.htm", "<html>adapter</html>\r\n"},
        {"data/readme.txt", "line one\nline two\r\n"},
        {"data/img/logo.bin", Bytes(300000, 7)},
        {"data/img/empty.bin", ""},
        {"sub/notes.txt", Bytes(4000, 9)},
    };
    return files;
}

class Kx16FilesTest : public Kx16Fixture
{
protected:
    void SetUp() override
    {
        Kx16Fixture::SetUp();
        ASSERT_TRUE(BuildArchive());
    }

    bool BuildArchive()
    {
        const std::string root = work / "pack";
        const std::string part = root + "/web";
        for (const char* d : {"", "/web", "/web/data", "/web/data/img", "/web/sub", "/web/empty"})
            ::mkdir((root + d).c_str(), 0755);
        for (const auto& [name, data] : PartFiles())
            if (!WriteFile(part + "/" + name, data)) return false;
        // The adapter's own files travel in the part but are never copied as files.
        if (!WriteFile(part + "/chip.ini", kTemplateChip) || !WriteFile(part + "/sub/CRC.INI", "[x]\r\n")) return false;
        if (!WriteFile(root + "/defaults.ini", kDefaults)) return false;
        CCrcIni crc;
        crc.SetFolder(root);
        if (crc.Create(root) != 0) return false;
        partCrc = crc.GetCrc("web");
        char key[kArchiveKeyBuffer] = {};
        if (!GetArchiveKeyTable(key)) return false;
        const std::string arc = work / "inner.bin";
        return TPack_CreateArchive(root.c_str(), arc.c_str(), key) != 0 && TPack_LoadArchive(arc.c_str(), key) != 0;
    }

    int Upload(const char* remoteFolder = "a:\\web\\")
    {
        up->ClearCounters();
        up->CountPart("web");
        const int r = up->UploadPart("web", remoteFolder);
        up->ReportCount();
        return r;
    }

    void ExpectPartOnAdapter()
    {
        for (const auto& [name, data] : PartFiles())
            EXPECT_EQ(ReadFile(dev.Drive('a') + "/web/" + name), data) << name;
        EXPECT_TRUE(IsDir(dev.Drive('a') + "/web/empty"));
        EXPECT_FALSE(Exists(dev.Drive('a') + "/web/chip.ini"));
        EXPECT_FALSE(Exists(dev.Drive('a') + "/web/sub/CRC.INI"));
        EXPECT_FALSE(Exists(dev.Drive('a') + "/web/sub/crc.ini"));
    }

    void WriteAdapterCrc(uint32_t crc)
    {
        char text[96];
        std::snprintf(text, sizeof text, "[actual_crc]\nsize=1\ncrc32=%08X\n\n", crc);
        ASSERT_TRUE(WriteFile(dev.Drive('b') + "/crc.ini", text));
    }

    // Status entries: destination 1 replaces the status text, 2 appends to it.
    int StatusCount(const std::string& text, int destination)
    {
        int n = 0;
        for (const auto& e : log.Entries()) n += e.destination == destination && text == e.text;
        return n;
    }

    size_t LineIndex(const std::string& part, size_t from = 0)
    {
        const auto lines = log.Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos) return i;
        return SIZE_MAX;
    }

    uint32_t partCrc = 0;
};

TEST_F(Kx16FilesTest, PartArrivesWholeWithFoldersFirstAndTheAdaptersOwnFilesLeftOut)
{
    Start();
    const std::string chipBefore = ReadFile(dev.Drive('a') + "/chip.ini");
    ASSERT_EQ(up->OpenFtp(), 0);
    ASSERT_EQ(up->MakeDir("a:\\web"), 0);
    ASSERT_EQ(Upload(), 0);

    ExpectPartOnAdapter();
    EXPECT_EQ(ReadFile(dev.Drive('a') + "/chip.ini"), chipBefore);
    // 5 files sent, chip.ini and CRC.INI counted as done.
    EXPECT_TRUE(log.Contains("7 from 7 files upgraded")) << log.Joined();
    EXPECT_TRUE(log.Contains("Files upgraded successfully"));
    EXPECT_LT(LineIndex("Remote dir a:/web/data created"), LineIndex("a:/web/data/readme.txt put to the host"));
    EXPECT_LT(LineIndex("Remote dir a:/web/data/img created"), LineIndex("a:/web/data/img/logo.bin put to the host"));
    EXPECT_EQ(log.Count("chip.ini put to the host"), 0);
    EXPECT_EQ(LowerText(log.Joined()).find("crc.ini put to the host"), std::string::npos);
    EXPECT_GE(up->GetThroughput(), 1);

    // Upgrading again finds the folders there and still succeeds.
    ASSERT_EQ(Upload(), 0);
    EXPECT_EQ(log.Count("7 from 7 files upgraded"), 2);
    ExpectPartOnAdapter();
}

TEST_F(Kx16FilesTest, PartIntoAFolderTheAdapterDoesNotHaveYetMakesItFirst)
{
    struct Case
    {
        const char* remote;
        std::string onAdapter;  // the part's folder under drive a
        std::vector<std::string> made;  // folders made before the first file, in order
    };
    const std::vector<Case> cases = {
        {"a:\\web\\", "web", {"a:/web", "a:/web/data"}},
        {"a:\\site\\web\\", "site/web", {"a:/site", "a:/site/web", "a:/site/web/data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        Start();
        std::filesystem::remove_all(dev.Drive('a') + "/web");
        const size_t from = log.Lines().size();
        ASSERT_EQ(up->OpenFtp(), 0);
        ASSERT_EQ(Upload(c.remote), 0) << log.Joined();
        for (const auto& [name, data] : PartFiles())
            EXPECT_EQ(ReadFile(dev.Drive('a') + "/" + c.onAdapter + "/" + name), data) << name;
        EXPECT_TRUE(log.Contains("7 from 7 files upgraded"));
        size_t last = from;
        for (const auto& folder : c.made) {
            const size_t at = LineIndex("Remote dir " + folder + " created", from);
            EXPECT_NE(at, SIZE_MAX) << folder << "\n" << log.Joined();
            EXPECT_GE(at, last) << folder;
            last = at;
        }
        EXPECT_LT(last, LineIndex("put to the host", from));
        // A second upload finds every folder there: one session, no reconnect.
        ASSERT_EQ(Upload(c.remote), 0) << log.Joined();
        const auto lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin() + from, lines.end(),
                                [](const std::string& l) { return l.find("attemp to connect") != std::string::npos; }),
                  1);
        up->CloseAll();
        up.reset();
        sim.Stop();
    }
}

TEST_F(Kx16FilesTest, ChecksumControlSkipsAnInstalledPartAndRecordsANewOne)
{
    enum class Adapter { Same, Different, Missing };
    for (Adapter adapter : {Adapter::Same, Adapter::Different, Adapter::Missing}) {
        SCOPED_TRACE(static_cast<int>(adapter));
        Start();
        ASSERT_NE(partCrc, 0u);
        std::filesystem::remove_all(dev.Drive('a') + "/web");
        const size_t linesBefore = log.Lines().size();
        if (adapter == Adapter::Missing) std::remove((dev.Drive('b') + "/crc.ini").c_str());
        else WriteAdapterCrc(adapter == Adapter::Same ? partCrc : partCrc ^ 0x5A5A5A5Au);

        ASSERT_EQ(up->OpenFtp(), 0);
        // Label 0: the fetches only, no telnet.
        EXPECT_EQ(up->PrepareTelnet(0, nullptr), 0);
        EXPECT_EQ(up->GetCrcCopy() >= 0, adapter != Adapter::Missing);
        const int check = up->CheckCrc("web");
        up->SetCrcControlled(true);
        ASSERT_EQ(up->MakeDir("a:\\web"), 0);
        ASSERT_EQ(Upload(), 0);

        CCrcIni onAdapter;
        onAdapter.SetPath(dev.Drive('b') + "/crc.ini");
        if (adapter == Adapter::Same) {
            EXPECT_EQ(check, -2);
            EXPECT_TRUE(log.Contains("All files on adapter are in date. No changes are needed."));
            EXPECT_FALSE(Exists(dev.Drive('a') + "/web/index.htm"));
            EXPECT_EQ(log.Count("put to the host"), 0);
            // The skip is for that part alone: the next plain copy sends.
            ASSERT_EQ(Upload(), 0);
            ExpectPartOnAdapter();
            EXPECT_EQ(LineIndex("b:\\crc.ini put to the host", linesBefore), SIZE_MAX);
        } else {
            EXPECT_GT(check, 0);
            ExpectPartOnAdapter();
            // The new actual file comes after every file of the part.
            const size_t logo = LineIndex("a:/web/data/img/logo.bin put to the host", linesBefore);
            EXPECT_LT(logo, LineIndex("b:\\crc.ini put to the host", linesBefore));
            EXPECT_NE(logo, SIZE_MAX);
        }
        EXPECT_EQ(onAdapter.GetCrc("actual_crc"), partCrc);
        EXPECT_FALSE(up->IsCrcControlled());
        EXPECT_EQ(up->GetCrcCheck(), adapter == Adapter::Same ? -2 : -1);

        up->CloseAll();
        up->Finish();
        EXPECT_EQ(up->GetChipCopy(), -1);
        EXPECT_EQ(up->GetCrcCopy(), -1);
        up.reset();
        sim.Stop();
    }
}

TEST_F(Kx16FilesTest, PartWithoutChecksumIsNeverTakenAsInstalled)
{
    Start();
    // What an earlier upload of such a part left on the adapter.
    WriteAdapterCrc(0);
    ASSERT_EQ(up->OpenFtp(), 0);
    ASSERT_EQ(up->PrepareTelnet(0, nullptr), 0);
    EXPECT_GT(up->CheckCrc("Not In Crc Ini"), 0);
    const int check = up->CheckCrc("web");
    EXPECT_GT(check, 0);
    EXPECT_EQ(up->GetCrcCheck(), check);
}

TEST_F(Kx16FilesTest, DroppedDataConnectionIsRetriedAfterTheReconnect)
{
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    ASSERT_EQ(up->MakeDir("a:\\web"), 0);
    // Only logo.bin is larger than the cut.
    ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=100000\n"));
    int result = -99;
    std::thread worker([&] { result = Upload(); });
    const bool cut = log.WaitFor("Put a:/web/data/img/logo.bin error", 60000);
    // The reconnect pauses before the next attempt: the adapter is well again by then.
    sim.SetFaults("");
    worker.join();
    ASSERT_TRUE(cut) << log.Joined();
    EXPECT_EQ(result, 0) << log.Joined();
    ExpectPartOnAdapter();
    EXPECT_TRUE(log.Contains("7 from 7 files upgraded"));
    EXPECT_GE(StatusCount("Error !", 1), 1);
    EXPECT_EQ(StatusCount("... Waiting", 2), 0);
}

// A file that fails its check starts no transfer at all: the adapter keeps the file it had, and
// the part ends with the archive's reason. Large files are read again while they are put, small
// ones are put from memory: both are checked whole first.
TEST_F(Kx16FilesTest, DamagedFileIsNeverPutAndTheAdaptersFileStays)
{
    struct Case
    {
        const char* member;  // in the archive
        const char* reason;
    };
    const Case cases[] = {
        {"web/data/img/logo.bin", "Damaged web\\data\\img\\logo.bin"},
        {"web/sub/notes.txt", "Damaged web\\sub\\notes.txt"},
    };
    static_assert(300000 > CEntryUpload::kHeldBytes && 4000 <= CEntryUpload::kHeldBytes);
    const std::string arc = work / "inner.bin";
    const std::string good = ReadFile(arc);
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        TPack_UnloadArchive();
        std::string bytes = good;
        ASSERT_TRUE(archivekit::DamageZipMember(bytes, c.member));
        ASSERT_TRUE(WriteFile(arc, bytes));
        ASSERT_NE(TPack_LoadArchive(arc.c_str(), key), 0);
        Start();
        const std::string onAdapter = dev.Drive('a') + "/" + c.member;
        std::filesystem::create_directories(std::filesystem::path(onAdapter).parent_path());
        const std::string before = "what an earlier upgrade left\r\n";
        ASSERT_TRUE(WriteFile(onAdapter, before));
        const size_t from = log.Lines().size();
        ASSERT_EQ(up->OpenFtp(), 0);

        EXPECT_EQ(Upload(), -1);
        EXPECT_TRUE(ReadFile(onAdapter) == before) << "the adapter's file was replaced";
        // No STOR of it, under any spelling of its path; the files before it did go.
        const std::string base = std::filesystem::path(c.member).filename().string();
        int stored = 0;
        const std::string travelling = CFtpConnection::TempPutName(base.c_str());
        for (const auto& command : sim.Journal(dev.address, "FTP")) {
            if (command.rfind("STOR ", 0) != 0) continue;
            ++stored;
            EXPECT_EQ(command.find(base), std::string::npos) << command;
            EXPECT_EQ(command.find(travelling), std::string::npos) << command;
        }
        EXPECT_GT(stored, 0) << log.Joined();
        EXPECT_NE(LineIndex(c.reason, from), SIZE_MAX) << log.Joined();
        EXPECT_LT(LineIndex(c.reason, from), LineIndex("Upgrade of web failed", from)) << log.Joined();
        // Nothing was cut on the way: no put error, no reconnect.
        EXPECT_EQ(LineIndex("Put a:/", from), SIZE_MAX) << log.Joined();
        const auto lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin() + std::ptrdiff_t(from), lines.end(),
                                [](const std::string& l) { return l.find("attemp to connect") != std::string::npos; }),
                  1);
        up->CloseAll();
        up.reset();
        sim.Stop();
    }
    TPack_UnloadArchive();
    ASSERT_TRUE(WriteFile(arc, good));
}

// Several files larger than the ring and than what is kept in memory: each deciphered again as it
// is put, and the next one checked meanwhile.
TEST_F(Kx16FilesTest, LargeFilesArriveByteForByte)
{
    const std::string root = work / "big";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"one.bin", Bytes(2u << 20, 11)}, {"two.bin", Bytes((2u << 20) + 12345, 12)}, {"three.bin", Bytes(2u << 20, 13)}};
    std::filesystem::create_directories(root + "/big");
    for (const auto& [name, data] : files) ASSERT_TRUE(WriteFile(root + "/big/" + name, data));
    char key[kArchiveKeyBuffer] = {};
    ASSERT_TRUE(GetArchiveKeyTable(key));
    const std::string arc = work / "big.bin";
    TPack_UnloadArchive();
    ASSERT_NE(TPack_CreateArchive(root.c_str(), arc.c_str(), key), 0);
    ASSERT_NE(TPack_LoadArchive(arc.c_str(), key), 0);
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    up->ClearCounters();
    up->CountPart("big");
    ASSERT_EQ(up->UploadPart("big", "a:\\big\\"), 0) << log.Joined();
    for (const auto& [name, data] : files) EXPECT_TRUE(ReadFile(dev.Drive('a') + "/big/" + name) == data) << name;
    EXPECT_EQ(StoredFiles(sim.Journal(dev.address, "FTP")).size(), files.size()) << log.Joined();
}

// A file that read well for its check and not while it is put (the archive changed under it):
// the transfer is broken off before the file is whole, and the reason is the archive's.
TEST_F(Kx16FilesTest, FileThatFailsItsSecondReadingNeverArrivesWhole)
{
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    for (const char* folder : {"a:\\web", "a:\\web\\data", "a:\\web\\data\\img"}) ASSERT_EQ(up->MakeDir(folder), 0);
    const std::string member = "web\\data\\img\\logo.bin";
    const uint64_t size = PartFiles()[2].second.size();
    std::string held;
    ASSERT_TRUE(CEntryUpload::Check(member, size, held));
    EXPECT_TRUE(held.empty());
    // Written in place: the archive's open file reads the damage.
    const std::string arc = work / "inner.bin";
    std::string bytes = ReadFile(arc);
    ASSERT_TRUE(archivekit::DamageZipMember(bytes, "web/data/img/logo.bin"));
    FILE* f = std::fopen(arc.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);

    CEntryUpload entry;
    entry.Start(up->Ftp(), member, size, nullptr);
    ASSERT_EQ(up->Ftp().Put(member.c_str(), "a:/web/data/img/logo.bin"), 0);
    while (!up->Ftp().WaitDone(1000)) {
    }
    EXPECT_NE(up->Ftp().GetResult(), 0);
    EXPECT_FALSE(entry.Finish()) << log.Joined();
    EXPECT_NE(entry.Error().find("Damaged " + member), std::string::npos) << entry.Error();
    const std::string logo = dev.Drive('a') + "/web/data/img/logo.bin";
    if (Exists(logo)) { EXPECT_LT(ReadFile(logo).size(), size); }
}

// Three large files in the part "big", the one named damaged (when given) failing its check; the
// archive is loaded.
bool LoadBigPart(const testenv::ScratchDir& work, const std::vector<std::pair<std::string, std::string>>& files,
                 const char* damaged = nullptr)
{
    const std::string root = work / "bigpack";
    std::filesystem::create_directories(root + "/big");
    for (const auto& [name, data] : files)
        if (!WriteFile(root + "/big/" + name, data)) return false;
    char key[kArchiveKeyBuffer] = {};
    const std::string arc = work / "big.bin";
    TPack_UnloadArchive();
    if (!GetArchiveKeyTable(key) || TPack_CreateArchive(root.c_str(), arc.c_str(), key) == 0) return false;
    if (damaged) {
        std::string bytes = ReadFile(arc);
        if (!archivekit::DamageZipMember(bytes, std::string("big/") + damaged) || !WriteFile(arc, bytes)) return false;
    }
    return TPack_LoadArchive(arc.c_str(), key) != 0;
}

// A large file that fails its check while the files before it are held or put: those before it
// arrive whole, it and the ones after it start no transfer, and the part ends with the reason.
TEST_F(Kx16FilesTest, DamagedLargeFileAfterGoodOnesStopsThePartBeforeItsTransfer)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.bin", Bytes((2u << 20) + 5, 21)}, {"b.bin", Bytes(3u << 20, 22)}, {"c.bin", Bytes(2u << 20, 23)}};
    for (size_t damaged = 0; damaged < files.size(); ++damaged) {
        const std::string name = files[damaged].first;
        SCOPED_TRACE(name);
        ASSERT_TRUE(LoadBigPart(work, files, name.c_str()));
        Start();
        ASSERT_EQ(up->OpenFtp(), 0);
        const size_t from = log.Lines().size();
        up->ClearCounters();
        up->CountPart("big");
        EXPECT_EQ(up->UploadPart("big", "a:\\big\\"), -1);
        std::vector<std::string> stored;
        for (const auto& name : StoredFiles(sim.Journal(dev.address, "FTP")))
            stored.push_back(std::filesystem::path(name).filename());
        ASSERT_EQ(stored.size(), damaged) << log.Joined();
        for (size_t i = 0; i < damaged; ++i) {
            EXPECT_EQ(stored[i], files[i].first);
            EXPECT_TRUE(ReadFile(dev.Drive('a') + "/big/" + files[i].first) == files[i].second) << files[i].first;
        }
        EXPECT_FALSE(Exists(dev.Drive('a') + "/big/" + name));
        const size_t reason = LineIndex("Damaged big\\" + name, from);
        EXPECT_NE(reason, SIZE_MAX) << log.Joined();
        EXPECT_EQ(reason + 1, LineIndex("Upgrade of big failed", from)) << log.Joined();
        EXPECT_EQ(LineIndex("Put a:/", from), SIZE_MAX) << log.Joined();
        up->CloseAll();
        up.reset();
        sim.Stop();
    }
    TPack_UnloadArchive();
}

// The walk hands the entries on in the archive's order with their bytes whatever the budget: a
// file that fits it is held, a larger one only checked; a budget below a small file's size still
// holds small files.
TEST_F(Kx16FilesTest, WalkHandsEntriesOnInOrderWithinItsBudget)
{
    std::vector<std::pair<std::string, std::string>> files;
    const size_t sizes[] = {3u << 20, 1000, 300000, (1u << 20) + 1, 0, 2u << 20, 70000, 3u << 20};
    for (size_t i = 0; i < std::size(sizes); ++i) files.push_back({"f" + std::to_string(i) + ".bin", Bytes(sizes[i], 30 + i)});
    ASSERT_TRUE(LoadBigPart(work, files));
    const uint64_t budgets[] = {0, 1u << 20, (2u << 20) + 1, 64u << 20};
    for (const uint64_t budget : budgets) {
        SCOPED_TRACE(budget);
        int count = 0;
        TPack_GetArchPartSize("big", &count);
        ASSERT_EQ(count, static_cast<int>(files.size()));
        CPartWalk walk(budget);
        size_t file = 0;
        for (tagPartEntry e = walk.Next(); e.pos >= 0; e = walk.Next()) {
            if (e.isFolder) continue;
            ASSERT_LT(file, files.size());
            EXPECT_EQ(e.name, "big\\" + files[file].first);
            EXPECT_EQ(e.size, files[file].second.size());
            const bool fits = e.size <= std::max<uint64_t>(budget, CEntryUpload::kHeldBytes);
            EXPECT_EQ(e.held, fits) << e.name;
            EXPECT_TRUE(e.bytes == (e.held ? files[file].second : std::string())) << e.name;
            ++file;
        }
        EXPECT_EQ(file, files.size());
        EXPECT_EQ(walk.Next().pos, -1);
    }
    TPack_UnloadArchive();
}

// A walk left before its end (the part failed on the adapter) stops its checks and ends at once.
TEST_F(Kx16FilesTest, WalkLeftEarlyEnds)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (unsigned i = 0; i < 12; ++i) files.push_back({"f" + std::to_string(i) + ".bin", Bytes(1u << 20, 40 + i)});
    ASSERT_TRUE(LoadBigPart(work, files));
    for (int taken = 0; taken < 3; ++taken) {
        SCOPED_TRACE(taken);
        int count = 0;
        TPack_GetArchPartSize("big", &count);
        CPartWalk walk(2u << 20);
        for (int i = 0; i < taken; ++i) EXPECT_GE(walk.Next().pos, 0);
    }
    TPack_UnloadArchive();
}

TEST_F(Kx16FilesTest, SlowAdapterShowsTheWaitNoteOnce)
{
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    EXPECT_GE(StatusCount("Connecting ... ", 1), 1);
    EXPECT_GE(StatusCount("Connected", 1), 1);
    ASSERT_TRUE(sim.SetFaults("[all]\nslow=2800\n"));
    EXPECT_EQ(up->MakeDir("a:\\late"), 0);
    ASSERT_TRUE(sim.SetFaults(""));
    EXPECT_EQ(StatusCount("... Waiting", 2), 1);
    EXPECT_TRUE(IsDir(dev.Drive('a') + "/late"));
    EXPECT_EQ(StatusCount("Error !", 1), 0);
    EXPECT_EQ(up->CloseFtp(), 0);
    EXPECT_EQ(StatusCount("No connection", 1), 1);
}

TEST_F(Kx16FilesTest, RefusedLoginOnTheReconnectEndsThePart)
{
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    ASSERT_EQ(up->MakeDir("a:\\web"), 0);
    ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=0\nrefuse-login=ftp\n"));
    EXPECT_EQ(Upload(), -1);
    EXPECT_TRUE(log.Contains("Upgrade of a:/web/")) << log.Joined();
    EXPECT_TRUE(log.Contains("Error during upgrading files"));
    EXPECT_NE(ReadFile(dev.Drive('a') + "/web/data/img/logo.bin").size(), 300000u);
}

TEST_F(Kx16FilesTest, TelnetLoginFromTheAdaptersChipIniAndTheShellsSerial)
{
    struct Case
    {
        const char* name;
        std::string chipTemplate;  // empty: kxsim's own (no TELNET section)
        std::string user, password;
        std::string defaultLogin;  // of the settings file and the adapter; empty: the built-in one
    };
    const std::vector<Case> cases = {
        {"default login", "", "qxj", "qxj", ""},
        {"default login of the settings file", "[IP]\r\nDHCP=0\r\n", "svc7", "svc7", "svc7"},
        {"chip.ini login in lower case", "[TELNET]\r\nENABLE=1\r\nUSER0=Tech\r\nPASSWORD0=SeCret\r\n", "tech", "secret",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        if (!c.chipTemplate.empty()) {
            ASSERT_TRUE(WriteFile(work / "chip-template.ini", c.chipTemplate));
            args = {"--chip-ini", work / "chip-template.ini"};
        }
        CSettings::Set("DefaultLogin", c.defaultLogin.empty() ? "qxj" : c.defaultLogin);
        if (!c.defaultLogin.empty()) args.insert(args.end(), {"--default-login", c.defaultLogin});
        Start(args);
        ASSERT_EQ(up->PrepareTelnet(5, nullptr), 0) << log.Joined();
        ASSERT_EQ(up->TelnetCommand("$login\\n", "Password"), 0);
        ASSERT_EQ(up->TelnetCommand("$passwd\\n", "logged in"), 0) << log.Joined();
        // The password never reaches the log.
        if (c.password != c.user) { EXPECT_EQ(LowerText(log.Joined()).find(c.password), std::string::npos); }
        EXPECT_EQ(up->PrepareShell(2, 7, "x", ">"), 0);
        EXPECT_EQ(LowerText(up->GetSerial()), LowerText(dev.serial).substr(0, 10));

        // The fetched copy goes back with the console on the shell.
        EXPECT_EQ(up->PutChipIni(9), 0);
        EXPECT_TRUE(log.Contains("New CHIP.INI uploaded"));
        EXPECT_EQ(ini::GetString(dev.Drive('a') + "/chip.ini", "STDIO", "FOCUS"), "SHELL");
        EXPECT_EQ(ini::GetString(dev.Drive('a') + "/chip.ini", "IP", "ADDRESS"), dev.address);

        up->CloseAll();
        up->Finish();
        up.reset();
        sim.Stop();
    }
}

TEST_F(Kx16FilesTest, FocusKeyOfTheFetchedChipIniReachesTheShell)
{
    // 20 is the adapter's key that moves its console from the application to the shell.
    ASSERT_TRUE(WriteFile(work / "chip-template.ini", "[STDIO]\r\nFOCUS=APPL\r\nFOCUSKEY=20\r\n"));
    Start({"--chip-ini", work / "chip-template.ini"});
    timeouts.m_nTelnetTimeout = 1;
    up->SetTimeouts(timeouts);
    up->SetTelnetTimeout(0);
    ASSERT_EQ(up->PrepareTelnet(5, nullptr), 0);
    ASSERT_EQ(up->TelnetCommand("$login\\n", "Password"), 0);
    ASSERT_EQ(up->TelnetCommand("$passwd\\n", "application"), 0);
    EXPECT_EQ(up->PrepareShell(1, 7, "x", ">"), 0) << log.Joined();
    EXPECT_EQ(LowerText(up->GetSerial()), LowerText(dev.serial).substr(0, 10));
}

TEST_F(Kx16FilesTest, TelnetThatDoesNotAnswerOrIsOffGivesTheLabel)
{
    Start();
    ASSERT_TRUE(sim.SetFaults("[all]\nsilent=telnet\n"));
    EXPECT_EQ(up->PrepareTelnet(5, nullptr), 5);
    EXPECT_TRUE(log.Contains("Telnet is not enabled. Force upgrade of bios!"));
    EXPECT_EQ(log.ColourOf("Telnet is not enabled. Force upgrade of bios!"), CCtrlInfoLog::KindColour(kLogError));
    EXPECT_FALSE(up->Telnet().IsConnected());
    // No shell without telnet.
    EXPECT_EQ(up->PrepareShell(1, 7, "x", ">"), -1);
    up->CloseAll();
    up->Finish();
    up.reset();
    sim.Stop();

    // Telnet switched off in chip.ini: the label at once, without a connect.
    ASSERT_TRUE(WriteFile(work / "chip-template.ini", "[TELNET]\r\nENABLE=0\r\n"));
    Start({"--chip-ini", work / "chip-template.ini"});
    const int before = log.Count("TEL>> ");
    EXPECT_EQ(up->PrepareTelnet(6, nullptr), 6);
    EXPECT_EQ(log.Count("TEL>> "), before);
    EXPECT_EQ(log.Count("Telnet is not enabled. Force upgrade of bios!"), 1);
}

TEST_F(Kx16FilesTest, NewChipIniComposedFromTemplateAdapterAndDeviceDefaults)
{
    Start();
    ASSERT_EQ(up->OpenFtp(), 0);
    const std::string chip = dev.Drive('a') + "/chip.ini";
    const std::string address = ini::GetString(chip, "IP", "ADDRESS");
    const std::string dhcp = ini::GetString(chip, "IP", "DHCP");
    ASSERT_FALSE(address.empty());
    ASSERT_FALSE(ini::HasKey(chip, "IP", "DNSIP"));

    // The adapter's chip.ini is fetched on the way (no PrepareTelnet before), telnet untouched.
    EXPECT_EQ(up->UploadChipIni("web\\chip.ini", "Meter", true), 0) << log.Joined();
    EXPECT_EQ(log.Count("TEL>> "), 0);
    EXPECT_GE(up->GetChipCopy(), 0);
    EXPECT_TRUE(log.Contains("New CHIP.INI uploaded"));
    EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), address);
    EXPECT_EQ(ini::GetString(chip, "IP", "DHCP"), dhcp);
    EXPECT_EQ(ini::GetString(chip, "IP", "DNSIP"), "10.0.0.250");
    EXPECT_EQ(ini::GetString(chip, "SERIAL", "TYPE"), "RS232");
    EXPECT_EQ(ini::GetString(chip, "SERIAL", "BAUDRATE"), "19200");
    EXPECT_EQ(ini::GetString(chip, "SERIAL", "POOLING"), "500");
    EXPECT_EQ(ini::GetString(chip, "DEVICE01", "ACTIVE"), "1");
    EXPECT_EQ(ini::GetString(chip, "DEVICE01", "PROT"), "MODBUS");
    EXPECT_FALSE(log.Contains("Device parameters wasn't changed"));

    // A device without defaults: the template's settings, line 167, still put.
    EXPECT_EQ(up->UploadChipIni("web\\chip.ini", "Pump", true), 0);
    EXPECT_TRUE(log.Contains("Device parameters wasn't changed"));
    EXPECT_EQ(ini::GetString(chip, "DEVICE01", "PROT"), "NONE");
    EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), address);

    EXPECT_EQ(up->UploadChipIni("other\\chip.ini", "Meter", true), -2);

    // A deciphered configuration: the adapter's network settings, no device defaults.
    const std::string config = work / "config.ini";
    ASSERT_TRUE(WriteFile(config, "[IP]\r\nADDRESS=10.1.1.1\r\n[DEVICE01]\r\nPROT=OWN\r\n"));
    EXPECT_EQ(up->UploadChipIni(config.c_str(), "Meter", false), 0);
    EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), address);
    EXPECT_EQ(ini::GetString(chip, "DEVICE01", "PROT"), "OWN");

    // A put that fails is a failed step.
    ASSERT_TRUE(sim.SetFaults("[all]\nftp-cut=10\n"));
    EXPECT_EQ(up->UploadChipIni("web\\chip.ini", "Meter", true), -1);
    ASSERT_TRUE(sim.SetFaults(""));
}

TEST_F(Kx16FilesTest, ChipIniThatCannotBeFetchedOrPut)
{
    Start();
    ASSERT_TRUE(sim.SetFaults("[all]\nrefuse-login=ftp\n"));
    // FTP unreachable: the label, which makes the script jump.
    EXPECT_EQ(up->PutChipIni(9), 9);
    EXPECT_EQ(up->UploadChipIni("web\\chip.ini", "Meter", true), -1);
    EXPECT_EQ(up->GetChipCopy(), -1);
    ASSERT_TRUE(sim.SetFaults(""));

}

// A fetch of the adapter's chip.ini that fails in the run: its number stays, no second fetch, and
// nothing is put, so the adapter keeps its own address instead of the template's.
TEST_F(Kx16FilesTest, ChipIniNotFetchedInTheRunIsNeverReplaced)
{
    struct Case
    {
        const char* name;
        const char* faults;   // while the fetch runs
        bool removeChip;      // the adapter has no a:\chip.ini (550)
    };
    const std::vector<Case> cases = {
        {"cut transfer", "[all]\nftp-cut=0\n", false},
        {"refused (550)", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        const std::string chip = dev.Drive('a') + "/chip.ini";
        if (c.removeChip) std::filesystem::rename(chip, work / "chip.saved");
        ASSERT_TRUE(sim.SetFaults(c.faults));
        ASSERT_EQ(up->OpenFtp(), 0);
        EXPECT_EQ(up->PrepareTelnet(0, nullptr), -1);
        EXPECT_GE(up->GetChipCopy(), 0);
        EXPECT_FALSE(up->HasChipCopy());
        ASSERT_TRUE(sim.SetFaults(""));
        if (c.removeChip) std::filesystem::rename(work / "chip.saved", chip);
        const std::string before = ReadFile(chip);
        const int fetches = log.Count("a:\\chip.ini loaded");

        EXPECT_EQ(up->OpenFtp(), 0);
        EXPECT_EQ(up->UploadChipIni("web\\chip.ini", "Meter", true), -1) << log.Joined();
        EXPECT_TRUE(log.Contains("The adapter's own chip.ini could not be read: no new chip.ini was put"));
        EXPECT_EQ(log.Count("a:\\chip.ini loaded"), fetches);
        EXPECT_FALSE(log.Contains("New CHIP.INI uploaded"));
        EXPECT_EQ(ReadFile(chip), before);
        EXPECT_EQ(ini::GetString(chip, "IP", "ADDRESS"), dev.address);

        up->CloseAll();
        up->Finish();
        up.reset();
        sim.Stop();
    }
}

} // namespace
