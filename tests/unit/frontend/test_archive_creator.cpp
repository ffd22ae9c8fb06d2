// The archive creator's engine: access codes, the folder list, create and unpack, the command-line
// mode and hostile archives; and the unpack sequence of an adapter's run.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "frontend/ArchiveCreatorEngine.h"
#include "archive/VersionIni.h"
#include "archive/rar5/Rar5Reader.h"
#include "archive/rar5/Rar5Writer.h"
#include "archive/tpack/TPack.h"
#include "upgrade/UnpackSequence.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <filesystem>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using archivekit::MakeUpgradeFolder;
using archivekit::ReadTree;
using archivekit::UpgradeFolder;

namespace {

// Drives the archive creator engine against real folders and archives on disk, with a view that
// records what the engine would show instead of a dialog. The fixture lays out two small upgrade
// folders, and most tests pack them into one outer archive, then read it back through the RAR5
// reader, TPack or a second engine in unpack mode. An engine is given its mode first, by access
// code or directly, then its names and folders, and then runs. Results are judged by return code,
// last text, recorded boxes and a before-and-after snapshot of the trees. Later tests feed
// hand-made, damaged or wrongly keyed archives and check what is left on disk.
struct Box { std::string text, title; unsigned type; };

// Answers OK at once, so the engine never waits for a user. Boxes and percentages are kept in
// order of arrival, which is why tests look at back() for the final outcome and at empty() for
// silence.
class RecordingCreatorView : public IArchiveCreatorView
{
public:
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override
    {
        boxes.push_back({text, title, type});
        return HB_IDOK;
    }
    void SetProgress(int percent) override { progress.push_back(percent); }
    std::vector<Box> boxes;
    std::vector<int> progress;
};

// The view is a fixture member, so it outlives the engines that test bodies create with a pointer
// to it. The scratch folders live as long as the fixture too.
class CreatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The two folders differ in model and devices: S serves only ups1, while T serves ups1 and
        // ups2. Lookups for ups2 can therefore be answered by folder b alone.
        UpgradeFolder a, b;
        a.model = "S";
        a.devices = "ups1";
        // Main Files holds 5 bytes of "alpha" and 70000 of 'x', together the 70005 that later
        // tests look for in the generated crc.ini.
        a.files = {{"Main Files/a.txt", "alpha"}, {"Main Files/deep/x.bin", std::string(70000, 'x')}, {"web/i.htm", "i"}};
        b.model = "T";
        b.devices = "ups1,ups2";
        b.version = "2.00";
        // The name ending in a slash stands for an empty folder, so the round trip also has to
        // bring back a folder without files.
        b.files = {{"web/j.htm", "j"}, {"empty/", ""}};
        MakeUpgradeFolder(src / "a", a);
        MakeUpgradeFolder(src / "b", b);
        archive = work / "out.kxa";
    }
    // Packs src/a and src/b in create mode.
    int Pack(CArchiveCreatorEngine& e)
    {
        // The access code comes first because it puts the engine in create mode. These checks are
        // EXPECT and not ASSERT since gtest's fatal assertions need a function returning void; a
        // failed step is reported and packing still goes on.
        EXPECT_EQ(e.CheckAccessCode(CArchiveCreatorEngine::CreateCode()), CArchiveCreatorEngine::kCreate);
        EXPECT_EQ(e.AddFolder(src / "a"), 0);
        EXPECT_EQ(e.AddFolder(src / "b"), 0);
        e.archiveName = archive;
        return e.CreateOrUnpack();
    }
    testenv::ConfigScope config;
    archivekit::TmpFilesScope tmp;
    testenv::ScratchDir src, work;
    std::string archive;
    RecordingCreatorView view;
};

// A stop asked for while the build writes (here from the progress it reports) ends it with no
// archive under the target name, nothing of it beside, and the folders as they were.
TEST_F(CreatorTest, AStoppedBuildLeavesNoArchive)
{
    struct StoppingView : RecordingCreatorView
    {
        CArchiveCreatorEngine* engine = nullptr;
        void SetProgress(int percent) override
        {
            RecordingCreatorView::SetProgress(percent);
            if (percent > 0 && percent < 100) engine->RequestStop();
        }
    } stopping;
    CArchiveCreatorEngine e(&stopping);
    stopping.engine = &e;
    const auto before = ReadTree(src.Path());
    EXPECT_EQ(Pack(e), CArchiveCreatorEngine::kErrStopped) << e.GetLastText();
    EXPECT_TRUE(stopping.boxes.empty());
    EXPECT_TRUE(fs::is_empty(work.Path()));
    EXPECT_EQ(ReadTree(src.Path()), before);
    // The next run starts afresh.
    CArchiveCreatorEngine again(&view);
    EXPECT_EQ(Pack(again), 0) << again.GetLastText();
}

TEST_F(CreatorTest, AccessCodes)
{
    CArchiveCreatorEngine e(&view);
    EXPECT_EQ(e.CheckAccessCode("wrong"), CArchiveCreatorEngine::kLocked);
    EXPECT_EQ(e.GetResult(), 0);  // outside the command line a wrong code only closes the dialog
    EXPECT_EQ(e.CheckAccessCode(""), CArchiveCreatorEngine::kLocked);
    std::string create = CArchiveCreatorEngine::CreateCode();
    EXPECT_EQ(create.size(), 15u);
    // Swaps the case of the first character only: an upper-case letter becomes lower-case and the
    // other way round. This relies on the code starting with a letter; a digit would stay as it is
    // and the code would still be accepted.
    create[0] = static_cast<char>(std::toupper(create[0]) == create[0] ? std::tolower(create[0]) : std::toupper(create[0]));
    EXPECT_EQ(e.CheckAccessCode(create), CArchiveCreatorEngine::kLocked);  // case matters
    EXPECT_EQ(e.CheckAccessCode(CArchiveCreatorEngine::UnpackCode()), CArchiveCreatorEngine::kUnpack);
    EXPECT_EQ(e.CheckAccessCode(CArchiveCreatorEngine::CreateCode()), CArchiveCreatorEngine::kCreate);

    // The configuration changes while the engine already exists, and the same engine accepts the
    // new code. The code is thus looked up at each check, not once at construction.
    testenv::WriteFile(config.Path(), "[Dravist]\nUnpackCode=123\n");
    EXPECT_EQ(e.CheckAccessCode("123"), CArchiveCreatorEngine::kUnpack);
    CArchiveCreatorEngine cl(&view);
    // In command-line mode a refused code has to show in the result, -1, as no dialog is there to
    // close; still no box may appear.
    cl.SetCommandLineMode(true);
    EXPECT_EQ(cl.CheckAccessCode("x"), CArchiveCreatorEngine::kLocked);
    EXPECT_EQ(cl.GetResult(), -1);
    EXPECT_TRUE(view.boxes.empty());
}

TEST_F(CreatorTest, FolderListAndModelCheck)
{
    CArchiveCreatorEngine e(&view);
    fs::create_directories(src / "none");
    // Refusing a folder without upgrade.ini is not an error code: the call returns 0, and only the
    // box and the unchanged list tell that nothing was added.
    EXPECT_EQ(e.AddFolder(src / "none"), 0);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].text, "This folder doesn't contain valid 'upgrade.ini'");
    EXPECT_EQ(view.boxes[0].title, "Dravist");
    EXPECT_TRUE(e.Folders().empty());

    UpgradeFolder other;
    other.adapter = "kx12";
    MakeUpgradeFolder(src / "kx12", other);
    // AddFolder without an argument takes its path from folderText and empties that field
    // afterwards.
    e.folderText = src / "a";
    EXPECT_EQ(e.AddFolder(), 0);
    EXPECT_EQ(e.folderText, "");
    // The first folder in the list fixes the adapter for the rest. Here a is kx16, so kx12 is
    // turned down with -1 and the list stays at one entry.
    EXPECT_EQ(e.AddFolder(src / "kx12"), -1);
    EXPECT_EQ(view.boxes.back().text, "First added folder is kx16, but this is kx12.\n It cannot be added to list");
    EXPECT_EQ(e.Folders().size(), 1u);
    e.ClearFolders();
    e.ResetResult();
    EXPECT_EQ(e.AddFolder(src / "kx12"), 0);
    EXPECT_EQ(e.FirstKeyword(), "kx12");
    // Index 5 lies outside a list of one entry and must be ignored; index 0 then removes the only
    // entry.
    e.RemoveFolder(5);
    e.RemoveFolder(0);
    EXPECT_TRUE(e.Folders().empty());
    EXPECT_EQ(e.AddFolder(src / "a"), 0);  // an empty list takes any model first
}

TEST_F(CreatorTest, CreateThenUnpackGivesTheFoldersBack)
{
    // Taken before packing, because the engine works with a crc.ini for each folder and must leave
    // the sources exactly as they were.
    const auto before = ReadTree(src.Path());
    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0) << e.GetLastText();
    EXPECT_EQ(ReadTree(src.Path()), before);  // no crc.ini left in the packed folders
    EXPECT_EQ(archivekit::ListAll(work.Path()), std::vector<std::string>{"out.kxa"});  // nothing beside it
    ASSERT_FALSE(view.boxes.empty());
    EXPECT_EQ(view.boxes.back().title, "Create archive");
    EXPECT_EQ(view.boxes.back().type, HB_OK | HB_ICONINFORMATION);
    EXPECT_EQ(view.progress.back(), 100);

    // The outer archive: the inner archives and the manifest, without folder paths, under the key.
    CRar5Reader rar;
    ASSERT_EQ(rar.Open(archive), 0);
    std::vector<std::string> members;
    for (const auto& m : rar.GetEntries()) {
        members.push_back(m.name);
        EXPECT_TRUE(m.encrypted);
    }
    // Each inner archive is named after its folder, a giving a.bin, and the manifest comes last.
    EXPECT_EQ(members, (std::vector<std::string>{"a.bin", "b.bin", "version.ini"}));
    fs::create_directories(work / "outer");
    ASSERT_EQ(rar.ExtractAll(work / "outer", archivekit::Password().c_str()), 0) << rar.GetLastError();
    CVersionIni m;
    m.SetPath(work / "outer/version.ini");
    std::string name, v, vx;
    // The folder declares ups2 in lower case and the lookup asks for UPS2, so this also checks
    // that case does not matter for the device.
    EXPECT_EQ(m.GetArchive("T", "UPS2", name, v, vx), 0);
    EXPECT_EQ(name, "b.bin");
    // TPack reports success as 1, unlike the engine's 0. The loaded archive is not passed to the
    // next calls, so it stays loaded until TPack_UnloadArchive.
    ASSERT_EQ(TPack_LoadArchive((work / "outer/a.bin").c_str(), archivekit::KeyTable().c_str()), 1);
    // The zero fill lets the buffer be read as a C string below, provided crc.ini takes fewer than
    // 200 bytes.
    std::vector<char> buf(200, 0);
    ASSERT_EQ(TPack_GetArchFileMem("crc.ini", buf.data(), buf.size()), 1);
    // 70005 is 5 bytes of a.txt plus 70000 of deep/x.bin, so files in subfolders count towards the
    // section of their top folder.
    EXPECT_NE(std::string(buf.data()).find("[main_files]\nsize=70005\n"), std::string::npos) << buf.data();
    TPack_UnloadArchive();

    // Unpack mode.
    RecordingCreatorView view2;
    CArchiveCreatorEngine u(&view2);
    ASSERT_EQ(u.CheckAccessCode(CArchiveCreatorEngine::UnpackCode()), CArchiveCreatorEngine::kUnpack);
    u.archiveName = archive;
    u.folderText = work / "back";
    ASSERT_EQ(u.CreateOrUnpack(), 0) << u.GetLastText();
    EXPECT_EQ(u.Folders(), (std::vector<std::string>{work / "back/a", work / "back/b"}));
    ASSERT_FALSE(view2.boxes.empty());
    EXPECT_EQ(view2.boxes.back().text, "Unpacked 2 archives");
    auto back = ReadTree(work / "back");
    // The unpacked folders carry the crc.ini that was made for the archive and that the sources
    // never had. Erasing must return 1, which proves it is there; the remaining tree then has to
    // equal the snapshot.
    for (const char* f : {"a/crc.ini", "b/crc.ini"}) EXPECT_EQ(back.erase(f), 1u) << f;
    EXPECT_EQ(back, before);
    EXPECT_TRUE(fs::is_empty(tmp.Get().GetTmpFolder()));  // the temporary folders are gone
}

TEST_F(CreatorTest, CreateFailures)
{
    CArchiveCreatorEngine e(&view);
    e.CheckAccessCode(CArchiveCreatorEngine::CreateCode());
    e.archiveName = archive;
    // With no folders listed the engine gives -2 and stays silent, unlike the failures below,
    // which end in an error box.
    EXPECT_EQ(e.CreateOrUnpack(), -2);
    EXPECT_TRUE(view.boxes.empty());

    // Two folders of the same name would give one member twice.
    UpgradeFolder again;
    MakeUpgradeFolder(work / "x/a", again);
    e.AddFolder(src / "a");
    e.AddFolder(work / "x/a");
    EXPECT_EQ(e.CreateOrUnpack(), -4);
    EXPECT_EQ(view.boxes.back().title, "Create archive");
    EXPECT_EQ(view.boxes.back().type, HB_OK | HB_ICONERROR);
    EXPECT_FALSE(fs::exists(archive));

    // The outer archive cannot be written.
    e.ClearFolders();
    e.AddFolder(src / "a");
    // The parent folders do not exist, so the failure comes when the outer archive is written,
    // after the inner ones. The crc.ini made on the way must still be gone from the source.
    e.archiveName = work / "no/such/folder/out.kxa";
    EXPECT_EQ(e.CreateOrUnpack(), -5);
    EXPECT_EQ(ReadTree(src / "a").count("crc.ini"), 0u);
}

// A crc.ini the user already keeps in a packed folder survives packing (success and failure alike),
// and the archive carries the creator's own crc.ini, not the user's.
TEST_F(CreatorTest, UsersOwnCrcIniIsKept)
{
    // The size and checksum are deliberately unlike the real ones, size=1 against 70005, so that
    // the user's file cannot be mistaken for the generated one in the archive.
    const std::string mine = "[main_files]\nsize=1\ncrc32=DEADBEEF\n; the user's notes\n";
    testenv::WriteFile(src / "a/crc.ini", mine);
    // An unusual read-only mode shows whether the very permissions come back, not only the
    // contents; a freshly written file would normally get owner write access as well.
    fs::permissions(src / "a/crc.ini", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(src / "b/crc.ini");  // not even a file
    testenv::WriteFile(src / "b/crc.ini/inside", "x");
    const auto before = ReadTree(src.Path());

    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0) << e.GetLastText();
    EXPECT_EQ(ReadTree(src.Path()), before);  // put back, and nothing left beside the folders
    EXPECT_EQ(fs::status(src / "a/crc.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);

    fs::create_directories(work / "outer");
    CRar5Reader rar;
    ASSERT_EQ(rar.Open(archive), 0);
    ASSERT_EQ(rar.ExtractAll(work / "outer", archivekit::Password().c_str()), 0) << rar.GetLastError();
    ASSERT_EQ(TPack_LoadArchive((work / "outer/a.bin").c_str(), archivekit::KeyTable().c_str()), 1);
    std::vector<char> buf(200, 0);
    ASSERT_EQ(TPack_GetArchFileMem("crc.ini", buf.data(), buf.size()), 1);
    EXPECT_NE(std::string(buf.data()).find("[main_files]\nsize=70005\n"), std::string::npos) << buf.data();
    TPack_UnloadArchive();

    // A failed pack (the outer archive cannot be written) puts it back too.
    e.ClearFolders();
    e.AddFolder(src / "a");
    e.archiveName = work / "no/such/folder/out.kxa";
    EXPECT_EQ(e.CreateOrUnpack(), -5);
    EXPECT_EQ(ReadTree(src.Path()), before);
}

TEST_F(CreatorTest, CommandLineMode)
{
    struct Case { std::string cmd; int result; };
    fs::create_directories(work / "nofolders");
    // The first three lack a usable -t or -l and give -1; the third has -t with nothing after it.
    // The last two parse well but find no upgrade folder, one being empty and the other absent,
    // and give -2.
    const Case cases[] = {
        {"-l:" + src.Path(), -1},
        {"-t:" + archive, -1},
        {"-t: -l:" + src.Path(), -1},
        {"-t:" + archive + " -l:" + (work / "nofolders"), -2},
        {"-t:" + archive + " -l:" + (work / "missing"), -2},
    };
    for (const auto& c : cases) {
        CArchiveCreatorEngine e(&view);
        EXPECT_EQ(e.RunCommandLine(c.cmd), c.result) << c.cmd;
        EXPECT_FALSE(e.GetLastText().empty()) << c.cmd;  // the reason is there to print
    }
    UpgradeFolder other;
    other.adapter = "rv05";
    // A default folder is kx16, so beside rv05 the two cannot share an archive. In the dialog this
    // raises a box; here only the result tells.
    MakeUpgradeFolder(work / "mixed/one", UpgradeFolder());
    MakeUpgradeFolder(work / "mixed/two", other);
    CArchiveCreatorEngine mixed(&view);
    EXPECT_EQ(mixed.RunCommandLine("-t:" + archive + " -l:" + (work / "mixed")), -1);
    EXPECT_TRUE(view.boxes.empty());  // the command line shows no box

    fs::create_directories(src / "not an upgrade folder");  // skipped silently
    testenv::WriteFile(src / "file.txt", "ignored");
    CArchiveCreatorEngine e(&view);
    // Unknown words between the switches are passed over, and -l may come before -t.
    ASSERT_EQ(e.RunCommandLine("junk -l:" + src.Path() + " more -t:" + archive), 0) << e.GetLastText();
    EXPECT_EQ(e.Folders().size(), 2u);
    EXPECT_TRUE(view.boxes.empty());
    CRar5Reader rar;
    ASSERT_EQ(rar.Open(archive), 0);
    // Two inner archives and version.ini make three; the plain file and the folder without
    // upgrade.ini have added nothing.
    EXPECT_EQ(rar.GetEntries().size(), 3u);
}

// An outer archive made by hand from the given files (name -> contents).
void MakeOuter(const std::string& archive, const std::string& dir, const std::map<std::string, std::string>& files)
{
    std::vector<std::string> paths;
    for (const auto& [name, data] : files) {
        testenv::WriteFile(dir + "/" + name, data);
        paths.push_back(dir + "/" + name);
    }
    CRar5Writer w;
    // RAR5 key derivation runs two to this power of rounds, here 1024, which keeps the many
    // archives built by these tests quick to make and open.
    w.SetKdfLg2(10);
    ASSERT_EQ(w.AddFiles(archive, paths, archivekit::Password().c_str()), 0) << w.GetLastError();
}

TEST_F(CreatorTest, HostileAndDamagedArchivesWriteNothingOutside)
{
    // A real inner archive to put into hand-made outer archives.
    ASSERT_EQ(TPack_CreateArchive((src / "a").c_str(), (work / "x.bin").c_str(), archivekit::KeyTable().c_str()), 1);
    const std::string inner = testenv::ReadFile(work / "x.bin");
    // The file must be gone before the cases run, since the checks at the end take an x.bin here
    // as proof of a write outside the output folder.
    fs::remove(work / "x.bin");
    std::string flipped = inner;
    // Flips a single bit a third of the way in, so the length stays right and only the contents
    // are wrong, in contrast to the truncated case.
    flipped[flipped.size() / 3] ^= 0x10;
    struct Case { const char* what; std::map<std::string, std::string> files; };
    const Case cases[] = {
        {"name leaving the folder",
         {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=../x.bin\n"}, {"x.bin", inner}}},
        {"absolute name", {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=/tmp/x.bin\n"}, {"x.bin", inner}}},
        {"truncated inner archive",
         {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=x.bin\n"}, {"x.bin", inner.substr(0, inner.size() / 2)}}},
        {"flipped inner archive", {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=x.bin\n"}, {"x.bin", flipped}}},
        {"missing inner archive", {{"version.ini", "[Version]\narchives_count=2\narchive_name_1=x.bin\n"}, {"x.bin", inner}}},
        {"no manifest", {{"x.bin", inner}}},
    };
    for (const auto& c : cases) {
        testenv::ScratchDir box;
        // The outer archive is built from files in stage, which is then removed. After that box
        // holds only bad.kxa, so whatever else turns up comes from the unpack.
        fs::create_directories(box / "stage");
        MakeOuter(box / "bad.kxa", box / "stage", c.files);
        fs::remove_all(box / "stage");
        RecordingCreatorView v;
        CArchiveCreatorEngine u(&v);
        // Sets the mode directly, so no access code is needed.
        u.SetMode(CArchiveCreatorEngine::kUnpack);
        u.archiveName = box / "bad.kxa";
        u.folderText = box / "out";
        EXPECT_EQ(u.CreateOrUnpack(), -1) << c.what;
        ASSERT_FALSE(v.boxes.empty()) << c.what;
        EXPECT_EQ(v.boxes.back().type, HB_OK | HB_ICONERROR) << c.what;
        EXPECT_FALSE(u.GetLastText().empty()) << c.what;
        // Lists everything under box: each path must be the archive itself or start with "out/". A
        // member that climbed out by "../" would show up beside them.
        for (const auto& p : archivekit::ListAll(box.Path()))
            EXPECT_TRUE(p == "bad.kxa" || p.rfind("out/", 0) == 0) << c.what << ": " << p;
    }
    EXPECT_FALSE(fs::exists(work / "x.bin"));
    // A name of "../x.bin" joined to a folder inside the temporary area would land here, one level
    // up.
    EXPECT_FALSE(fs::exists(fs::path(tmp.Get().GetTmpFolder()) / "x.bin"));
}

TEST_F(CreatorTest, UnpackWithAnotherKeyFails)
{
    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0);
    // The archive was packed under the key table in force until now. Rewriting the configuration
    // between the two engines gives the unpacking side a different one.
    testenv::WriteFile(config.Path(), "[Dravist]\nArchiveKeyTable=414243444546474849504152535455\n");
    CArchiveCreatorEngine u(&view);
    u.SetMode(CArchiveCreatorEngine::kUnpack);
    u.archiveName = archive;
    u.folderText = work / "back";
    EXPECT_EQ(u.CreateOrUnpack(), -1);
    // The wrong key must be noticed before any output: not even upgrade.ini may appear.
    EXPECT_FALSE(fs::exists(work / "back/a/upgrade.ini"));
}

TEST_F(CreatorTest, AdapterUnpackSequence)
{
    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0);
    testenv::LogCapture log;
    CCtrlInfoLog* oldLog = theInfoLog;
    theInfoLog = &log.Log();
    const int folder = tmp.Get().CreateTmpDir("unpackfiles");
    tagUnpackedArchive out;
    EXPECT_EQ(UnpackAdapterArchive(archive, "ups2", "T", folder, out), 0);
    EXPECT_EQ(out.memberName, "b.bin");
    EXPECT_EQ(out.version, "2.00");
    EXPECT_EQ(out.innerPath, std::string(tmp.Get().GetName(folder)) + "/b.bin");
    EXPECT_TRUE(fs::exists(out.innerPath));
    const auto entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_STREQ(entries[0].text, "Unpacking files ...");
    EXPECT_EQ(entries[0].colour, CCtrlInfoLog::KindColour(kLogProgress));

    EXPECT_EQ(UnpackAdapterArchive(archive, "ups2", "S", folder, out), -7);  // no S archive for UPS2
    EXPECT_EQ(out.innerPath, "");
    EXPECT_EQ(UnpackAdapterArchive(work / "missing.kxa", "ups1", "S", folder, out), -7);
    theInfoLog = oldLog;
}

}  // namespace

// Unpacks archive into out with a fresh engine; the result code.
int UnpackInto(const std::string& archive, const std::string& out, std::string* text = nullptr)
{
    RecordingCreatorView v;
    CArchiveCreatorEngine u(&v);
    u.SetMode(CArchiveCreatorEngine::kUnpack);
    u.archiveName = archive;
    u.folderText = out;
    const int rc = u.CreateOrUnpack();
    // The text is read while the engine still exists; a caller that needs only the code leaves the
    // pointer out.
    if (text) *text = u.GetLastText();
    return rc;
}

// The user's files already in the output folder survive an inner archive whose members are damaged:
// each is either the user's copy or the archive's own contents afterwards, never gone.
TEST_F(CreatorTest, DamagedMemberNeverCostsTheFileAlreadyThere)
{
    std::string noise(6000, '\0');
    // The shift binds tighter than the exclusive or, so i = 8 gives 63352 >> 3 = 7919, then 7919 ^
    // 8, whose low byte is 0xE7. Members stay near full size, and so most offsets tried below fall
    // into file data.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u) >> 3 ^ i);  // does not deflate
    UpgradeFolder f;
    f.files = {{"app/one.bin", noise}, {"app/two.bin", noise.substr(100)}, {"three.bin", noise.substr(50)}};
    MakeUpgradeFolder(work / "p/kx", f);
    ASSERT_EQ(TPack_CreateArchive((work / "p/kx").c_str(), (work / "kx.bin").c_str(), archivekit::KeyTable().c_str()), 1);
    const std::string inner = testenv::ReadFile(work / "kx.bin");
    const auto archived = ReadTree(work / "p/kx");
    int failures = 0;
    // Steps through the archive from one eighth to three quarters. For 24000 bytes that is 3000,
    // 5000 and so on up to 17000, eight offsets in all, leaving out the first and last stretches.
    for (size_t off = inner.size() / 8; off < inner.size() * 3 / 4; off += inner.size() / 12) {
        testenv::ScratchDir box;
        std::string bad = inner;
        bad[off] = static_cast<char>(bad[off] ^ 0x20);
        fs::create_directories(box / "stage");
        MakeOuter(box / "bad.kxa", box / "stage",
                  {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=kx.bin\n"}, {"kx.bin", bad}});
        std::map<std::string, std::string> users;
        // Puts a user's file at each path the archive would write; entries that are empty folders
        // get none. The text names its path, so a mix-up between files would show too.
        for (const auto& [rel, data] : archived)
            if (!data.empty() || rel.back() != '/') users[rel] = "the user's copy of " + rel;
        archivekit::WriteTree(box / "out/kx", users);
        // Some bytes may not matter to the unpack; such a round proves nothing about failure and
        // is not counted.
        if (UnpackInto(box / "bad.kxa", box / "out") == 0) continue;
        ++failures;
        const auto after = ReadTree(box / "out/kx");
        for (const auto& [rel, mine] : users) {
            // Presence is asserted first because at() on the next line would throw for a missing
            // path.
            ASSERT_TRUE(after.count(rel)) << rel << " lost at offset " << off;
            EXPECT_TRUE(after.at(rel) == mine || after.at(rel) == archived.at(rel)) << rel;
        }
        for (const auto& p : archivekit::ListAll(box / "out/kx")) EXPECT_EQ(p.find(".tpack-"), std::string::npos) << p;
    }
    // Guards against a loop that passes by skipping: of the eight damaged archives at least four
    // must really fail.
    EXPECT_GT(failures, 3);
}

// Many files in a few folders come back byte for byte; a damaged one among them fails the unpack
// with its own text and leaves no file of it, nor any spare file.
TEST_F(CreatorTest, ManyFilesComeBackAndADamagedOneAmongThemStopsTheUnpack)
{
    UpgradeFolder f;
    // A fixed seed makes the same file contents in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        // Sizes vary from 300 bytes upwards: i = 1 gives 2413, and i = 59 gives 124667 % 90000 +
        // 300 = 34967.
        std::string data(300 + i * 2113 % 90000, '\0');
        // Every fourth file uses just three letters and compresses well; the others are random
        // bytes. Both kinds thus pass through the same unpack.
        for (auto& c : data) c = i % 4 == 0 ? static_cast<char>('a' + rng() % 3) : static_cast<char>(rng());
        // The folder number is i % 5, which is where the names damaged below come from: 33 lands
        // in p3 and 59 in p4.
        f.files["app/p" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin"] = data;
    }
    f.files["app/empty/"] = "";
    MakeUpgradeFolder(work / "p/kx", f);
    ASSERT_EQ(TPack_CreateArchive((work / "p/kx").c_str(), (work / "kx.bin").c_str(), archivekit::KeyTable().c_str()), 1);
    const std::string inner = testenv::ReadFile(work / "kx.bin");
    const auto archived = ReadTree(work / "p/kx");
    for (const std::string damaged : {"", "app/p1/f1.bin", "app/p3/f33.bin", "app/p4/f59.bin"}) {
        SCOPED_TRACE(damaged);
        testenv::ScratchDir box;
        std::string bytes = inner;
        if (!damaged.empty()) { ASSERT_TRUE(archivekit::DamageZipMember(bytes, damaged)); }
        fs::create_directories(box / "stage");
        MakeOuter(box / "a.kxa", box / "stage",
                  {{"version.ini", "[Version]\narchives_count=1\narchive_name_1=kx.bin\n"}, {"kx.bin", bytes}});
        std::string text;
        const int rc = UnpackInto(box / "a.kxa", box / "out", &text);
        // The round without damage is the control: the whole tree, empty folder included, must
        // come back.
        if (damaged.empty()) {
            EXPECT_EQ(rc, 0) << text;
            EXPECT_EQ(ReadTree(box / "out/kx"), archived);
            continue;
        }
        std::string name = damaged;
        // The engine's message writes member paths with backslashes, so app/p1/f1.bin is expected
        // as app\p1\f1.bin.
        std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(text, "Unpacked 0 of 1 archives.\nkx.bin: Damaged " + name +
                            ": Damaged member: authentication code does not match");
        EXPECT_FALSE(fs::exists(box / "out/kx/" + damaged));
        for (const auto& p : archivekit::ListAll(box / "out/kx")) EXPECT_EQ(p.find(".tpack-"), std::string::npos) << p;
    }
}

// A link already in the output folder does not take members elsewhere, at any level.
TEST_F(CreatorTest, LinksInTheOutputFolderAreRefused)
{
    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0) << e.GetLastText();
    for (const char* link : {"a", "a/Main Files", "a/Main Files/deep", "a/web"}) {
        testenv::ScratchDir out, elsewhere;
        // The parents are made as real folders, so the last part of the path is the only link and
        // each round tests one depth.
        fs::create_directories(fs::path(out / link).parent_path());
        fs::create_directory_symlink(elsewhere.Path(), out / link);
        std::string text;
        EXPECT_EQ(UnpackInto(archive, out.Path(), &text), -1) << link;
        EXPECT_NE(text.find("is a link"), std::string::npos) << text;
        // Refusal alone is not enough: nothing may have been written through the link before it
        // was noticed.
        EXPECT_TRUE(fs::is_empty(elsewhere.Path())) << link;
    }
}

// A folder nobody may write into, for the life of the object: read-only for a plain user, immutable
// for root (whom modes do not stop). Unsupported says the file system offers neither.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const std::string& path) : m_path(path)
    {
        // Root is not held back by mode bits, hence the immutable flag further down. A plain user
        // may not set that flag but can drop write permission on a folder of their own.
        if (::geteuid() != 0) {
            m_set = ::chmod(path.c_str(), 0555) == 0;
            return;
        }
        m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // The set call replaces all flags at once, so the present ones are read first and one bit
        // is added.
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_set = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~UnwritableFolder()
    {
        // An open descriptor means the flag was used, otherwise the mode was. The lock has to be
        // lifted before the scratch folder is deleted; a local object goes before the fixture's
        // members, which gives that order.
        if (m_fd >= 0) {
            int flags = 0;
            if (m_set && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(m_fd);
        } else if (m_set) {
            ::chmod(m_path.c_str(), 0755);
        }
    }
    bool Unsupported() const { return !m_set; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_set = false;
};

// A crc.ini that cannot be written fails the pack with its reason; links and special files are
// left out with a line each.
TEST_F(CreatorTest, PackFailsWithoutItsCrcIniAndNamesWhatItSkips)
{
    fs::create_symlink("/etc/hostname", src / "a/Main Files/link.txt");
    // Opening a pipe for reading blocks until a writer comes, so the packer has to recognise it by
    // type; otherwise this test would hang.
    ASSERT_EQ(::mkfifo((src / "a/web/pipe").c_str(), 0600), 0);
    CArchiveCreatorEngine e(&view);
    ASSERT_EQ(Pack(e), 0) << e.GetLastText();
    EXPECT_EQ(e.Notes(), (std::vector<std::string>{"Skipped (not a plain file or folder): " + (src / "a/Main Files/link.txt"),
                                                   "Skipped (not a plain file or folder): " + (src / "a/web/pipe")}));
    // Removes the result of the good pack, so that the last check speaks for the failed one.
    fs::remove(archive);

    // Only b is locked: a still gets its crc.ini, and the pack then fails at the second folder
    // with -4.
    UnwritableFolder locked(src / "b");
    if (locked.Unsupported()) GTEST_SKIP() << "no way to make a folder unwritable here";
    CArchiveCreatorEngine f(&view);
    EXPECT_EQ(Pack(f), -4);
    EXPECT_NE(f.GetLastText().find("crc.ini"), std::string::npos) << f.GetLastText();
    EXPECT_FALSE(fs::exists(archive));
}
