// The TPack calls: round trips, part selection, entry order, bad keys, damaged and hostile archives,
// and the enciphered configuration files.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/tpack/TPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zip.h>

namespace fs = std::filesystem;
using archivekit::KeyTable;

namespace {

// Packs small folder trees with TPack_CreateArchive, then loads the archives and reads them back
// entry by entry, by part, into memory or into files. One loaded archive and one error text are
// shared by the whole process, so a load comes before any query, an unload ends each use, and work
// spread out in parallel goes to child processes. Other tests damage archives or build odd ones
// with libzip, and expect a refusal or the exact original bytes. The last tests encipher single
// configuration files with a key table taken from the configuration.
struct Walked
{
    std::string name;
    bool isFolder;
    uint64_t size;
    std::string data;
};

// Every entry of the current selection, file contents through the destination file.
std::vector<Walked> Walk(const std::string& tmp, int* last = nullptr)
{
    std::vector<Walked> out;
    char name[128];
    uint64_t size = 0;
    int isFolder = 0;
    // The answer is a cursor to pass to the next call; -1 is the end of the selection and -2 a
    // failure.
    int pos = TPack_GetFirstArchFile(tmp.c_str(), name, &size, &isFolder);
    while (pos >= 0) {
        // Each file lands under the same tmp name, so its contents are read before the next call
        // overwrites them. A folder writes nothing, and tmp may still hold the file before it,
        // hence the empty string.
        out.push_back({name, isFolder != 0, size, isFolder ? "" : testenv::ReadFile(tmp)});
        pos = TPack_GetNextArchFile(pos, tmp.c_str(), name, &size, &isFolder);
    }
    if (last) *last = pos;
    if (pos == -2) ADD_FAILURE() << archivekit::TPackError();
    return out;
}

// Packs a small tree before each test but does not load it, so that a test can choose the key or
// the file it loads. The tree has nested folders, an empty folder and an empty file.
class TPackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::WriteTree(src.Path(), {{"upgrade.ini", "[Upgrade]\nadapter=kx16\n"},
                                           {"Main Files/a.txt", "alpha"},
                                           {"Main Files/sub/b.bin", std::string(200000, '\x5a')},
                                           {"Main Files/empty/", ""},
                                           {"web/index.htm", "<html/>"},
                                           {"zero.dat", ""}});
        archive = out / "src.bin";
        ASSERT_EQ(TPack_CreateArchive(src.Path().c_str(), archive.c_str(), KeyTable().c_str(),
                                      [this](int p) { progress.push_back(p); }),
                  1)
            << archivekit::TPackError();
    }
    // Runs after a failed ASSERT too, so an archive left loaded doesn't reach the next test.
    void TearDown() override { TPack_UnloadArchive(); }

    testenv::ScratchDir src, out;
    std::string archive;
    std::vector<int> progress;
};

TEST_F(TPackTest, WholeArchiveRoundTripInOrder)
{
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    int count = 0;
    // The bytes of a.txt, b.bin, index.htm and upgrade.ini. zero.dat adds none but is counted,
    // which makes five files; folders are not counted.
    EXPECT_EQ(TPack_GetArchPartSize(nullptr, &count), 5u + 200000u + 7u + 23u);
    EXPECT_EQ(count, 5);
    int last = 0;
    const auto entries = Walk(out / "tmp", &last);
    EXPECT_EQ(last, -1);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name + (e.isFolder ? "\\" : ""));
    // A folder comes before what is in it, and names come back with backslashes although the tree
    // was given with slashes.
    EXPECT_EQ(names, (std::vector<std::string>{"Main Files\\", "Main Files\\a.txt", "Main Files\\empty\\",
                                               "Main Files\\sub\\", "Main Files\\sub\\b.bin", "upgrade.ini",
                                               "web\\", "web\\index.htm", "zero.dat"}));
    EXPECT_EQ(entries[4].data, std::string(200000, '\x5a'));
    EXPECT_EQ(entries[4].size, 200000u);
    EXPECT_EQ(entries[8].data, "");
}

TEST_F(TPackTest, PartsAndMembers)
{
    ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1);
    int count = 0;
    // 5 bytes of a.txt and 200000 of b.bin. The empty folder adds neither bytes nor a file.
    EXPECT_EQ(TPack_GetArchPartSize("main files", &count), 200005u);  // any case
    EXPECT_EQ(count, 2);
    std::vector<std::string> names;
    for (const auto& e : Walk(out / "tmp")) names.push_back(e.name);
    // The part's own folder is not an entry of it; every name starts with the part's name.
    EXPECT_EQ(names, (std::vector<std::string>{"Main Files\\a.txt", "Main Files\\empty", "Main Files\\sub",
                                               "Main Files\\sub\\b.bin"}));
    // A single file can be a part as well, and a slash serves as the separator just like a
    // backslash.
    EXPECT_EQ(TPack_GetArchPartSize("web/index.htm", &count), 7u);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(TPack_GetArchPartSize("nothing", &count), 0u);
    EXPECT_EQ(count, 0);
    char name[128];
    uint64_t size;
    int isFolder;
    // The last selection matched nothing, so the walk ends at once with -1; that is not a failure.
    EXPECT_EQ(TPack_GetFirstArchFile(nullptr, name, &size, &isFolder), -1);

    const uint64_t n = TPack_GetArchPartSize("upgrade.ini", &count);
    // One byte more than the file, so that the text ends in a zero for the comparison.
    std::vector<char> buf(n + 1, 0);
    ASSERT_EQ(TPack_GetArchFileMem("upgrade.ini", buf.data(), buf.size()), 1);
    EXPECT_STREQ(buf.data(), "[Upgrade]\nadapter=kx16\n");
    std::vector<char> small(4, 'q');
    // A buffer that is too small gets no partial text: it comes back cleared, so the earlier 'q'
    // bytes must be gone.
    EXPECT_EQ(TPack_GetArchFileMem("upgrade.ini", small.data(), small.size()), 0);
    EXPECT_EQ(small, std::vector<char>(4, 0));

    EXPECT_EQ(TPack_GetArchiveFile((out / "x").c_str(), "Main Files\\sub\\b.bin"), 1);
    EXPECT_EQ(fs::file_size(out / "x"), 200000u);
    EXPECT_EQ(TPack_GetArchiveFile((out / "y").c_str(), "missing.txt"), 0);
    EXPECT_NE(archivekit::TPackError().find("missing.txt"), std::string::npos);
    // A member that is not there must not leave an empty destination behind.
    EXPECT_FALSE(fs::exists(out / "y"));
}

// A destination that is a link to another file, or shares its file with another name, is replaced
// by the member; the other file never changes, in any order of writes.
TEST_F(TPackTest, DestinationLinksAreReplacedNotWrittenThrough)
{
    testenv::ScratchDir elsewhere;
    ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1);
    struct Case { const char* what; bool hard; };
    for (const Case c : {Case{"symbolic link", false}, Case{"second name", true}}) {
        const std::string theirs = elsewhere / "theirs", dest = out / "dest";
        testenv::WriteFile(theirs, "not to be touched");
        // Removes the name only. From the second round on, dest is the plain file the round before
        // left there, and the link could not be made over it.
        fs::remove(dest);
        if (c.hard) fs::create_hard_link(theirs, dest);
        else fs::create_symlink(theirs, dest);
        // The first write meets the link, the later ones the file that took its place. The last
        // member is the content expected below.
        for (const char* member : {"Main Files\\a.txt", "web\\index.htm", "upgrade.ini"})
            ASSERT_EQ(TPack_GetArchiveFile(dest.c_str(), member), 1) << c.what << ": " << archivekit::TPackError();
        EXPECT_EQ(testenv::ReadFile(theirs), "not to be touched") << c.what;
        EXPECT_EQ(testenv::ReadFile(dest), "[Upgrade]\nadapter=kx16\n") << c.what;
        EXPECT_FALSE(fs::is_symlink(dest)) << c.what;
    }
    TPack_UnloadArchive();
    // The walk over the folder also looks for temporary files, which carry .tpack- in their names.
    for (const auto& p : archivekit::ListAll(out.Path())) EXPECT_EQ(p.find(".tpack-"), std::string::npos) << p;
}

TEST_F(TPackTest, NameBufferTooSmallIsAFailureNotTheEnd)
{
    ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1);
    // The first entry is "Main Files", ten characters and a terminator, which eight bytes can't
    // hold. The answer must be -2, since -1 would make a caller think that the archive is empty.
    char name[8];
    uint64_t size;
    int isFolder;
    EXPECT_EQ(TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name), -2);
    EXPECT_NE(archivekit::TPackError().find("too long"), std::string::npos);
}

TEST_F(TPackTest, WrongKeyAndNoArchive)
{
    EXPECT_EQ(TPack_LoadArchive(archive.c_str(), "another key tbl"), 0);
    EXPECT_EQ(archivekit::TPackError(), "Wrong archive key");
    EXPECT_EQ(TPack_LoadArchive((out / "none.bin").c_str(), KeyTable().c_str()), 0);
    EXPECT_FALSE(archivekit::TPackError().empty());
    // Starts at 7 to show that the call sets the count to 0 even when no archive is loaded.
    int count = 7;
    EXPECT_EQ(TPack_GetArchPartSize(nullptr, &count), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TPack_GetArchiveFile((out / "z").c_str(), "upgrade.ini"), 0);
}

TEST_F(TPackTest, DamagedArchivesNeverGiveWrongData)
{
    const std::string good = testenv::ReadFile(archive);
    const auto original = archivekit::ReadTree(src.Path());
    int refused = 0, tries = 0;
    // Loads one damaged copy and walks it. A refusal, at the load or at a single member, is fine
    // and is counted; a member that does extract must equal the original exactly.
    auto check = [&](const std::string& bytes) {
        ++tries;
        testenv::WriteFile(out / "bad.bin", bytes);
        if (!TPack_LoadArchive((out / "bad.bin").c_str(), KeyTable().c_str())) {
            EXPECT_FALSE(archivekit::TPackError().empty());
            ++refused;
            return;
        }
        int count = 0;
        TPack_GetArchPartSize(nullptr, &count);
        char name[128];
        uint64_t size;
        int isFolder;
        for (int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder); pos >= 0;
             pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder)) {
            if (isFolder) continue;
            const std::string dest = out / "member";
            // Gives each member a destination that already has content, so a failed extraction can
            // be seen to leave it alone.
            testenv::WriteFile(dest, "the file already there");
            if (!TPack_GetArchiveFile(dest.c_str(), name)) {
                EXPECT_EQ(testenv::ReadFile(dest), "the file already there");  // kept, not cut or removed
                ++refused;
                continue;
            }
            // Entry names have backslashes, while the map of the original tree is keyed with
            // slashes.
            std::string rel = name;
            for (auto& c : rel)
                if (c == '\\') c = '/';
            EXPECT_EQ(testenv::ReadFile(dest), original.at(rel)) << rel;
        }
        TPack_UnloadArchive();
        for (const auto& p : archivekit::ListAll(out.Path())) EXPECT_EQ(p.find(".tpack-"), std::string::npos) << p;
    };
    // Cuts the archive to nothing, to a few bytes, to half, and just short of its end, where the
    // zip directory lies.
    for (size_t len : {size_t(0), size_t(10), good.size() / 2, good.size() - 23, good.size() - 1}) check(good.substr(0, len));
    // A sample only, one offset in 997. The small archive in the next test has every byte changed.
    for (size_t off = 0; off < good.size(); off += 997) {
        std::string bad = good;
        bad[off] = static_cast<char>(bad[off] ^ 0x41);
        check(bad);
    }
    // Guards against a loop that proves nothing because the damage goes unnoticed. One copy can
    // add several refusals, one for each member that fails, so this is a rough lower bound and not
    // a share.
    EXPECT_GT(refused, tries / 2);
}

// Every single-byte change of a small archive: stored entries hang on the authentication code alone.
TEST(TPackDamage, EveryFlippedByteOfASmallArchiveIsCaught)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir / "s", {{"t.txt", "hello world text\n"}, {"r.bin", std::string(3000, '\x07')}});
    ASSERT_EQ(TPack_CreateArchive((dir / "s").c_str(), (dir / "a.bin").c_str(), KeyTable().c_str()), 1);
    const std::string good = testenv::ReadFile(dir / "a.bin");
    const auto original = archivekit::ReadTree(dir / "s");
    for (size_t off = 0; off < good.size(); ++off) {
        std::string bad = good;
        bad[off] = static_cast<char>(bad[off] ^ 0x01);
        testenv::WriteFile(dir / "b.bin", bad);
        // Refusing the whole archive counts as catching the change.
        if (!TPack_LoadArchive((dir / "b.bin").c_str(), KeyTable().c_str())) continue;
        for (const char* name : {"t.txt", "r.bin"})
            if (TPack_GetArchiveFile((dir / "o").c_str(), name)) {
                // Some bytes may change without harm to the data, so a successful extraction is
                // allowed as long as the content is right.
                EXPECT_EQ(testenv::ReadFile(dir / "o"), original.at(name)) << "offset " << off;
            }
        TPack_UnloadArchive();
    }
}

// Runs check(offset, worker) for every offset below count, spread over child processes, as the
// archive calls keep one loaded archive per process; answers the failure texts they sent back.
std::vector<std::string> ForEachOffsetInChildren(size_t count, const std::function<std::string(size_t, unsigned)>& check)
{
    // hardware_concurrency may answer 0 when it doesn't know, and the clamp turns that into one
    // worker. More than four are not started.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::string> failures;
    std::vector<std::pair<pid_t, int>> children;
    for (unsigned w = 0; w < workers; ++w) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            // Stops starting workers but still goes on to collect those already running. The
            // recorded text makes the test fail, as some offsets were never checked.
            failures.push_back("no pipe for a worker");
            break;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            // Failure texts are gathered here and sent at the end, since test failures recorded in
            // a child would never reach the parent.
            std::string out;
            // Every worker takes its own stride: with four, worker 1 checks 1, 5, 9 and so on, so
            // each offset is checked exactly once.
            for (size_t off = w; off < count; off += workers) {
                const std::string why = check(off, w);
                if (!why.empty()) out += why + '\n';
            }
            for (size_t done = 0; done < out.size();) {
                // A write to a pipe can take only part of the text or be interrupted by a signal,
                // so the loop goes on from what was taken.
                const ssize_t n = ::write(p[1], out.data() + done, out.size() - done);
                if (n < 0 && errno == EINTR) continue;
                // _exit ends the child at once, without exit handlers or a second flush of output
                // buffers copied from the parent. The parent reports the status 2.
                if (n <= 0) ::_exit(2);
                done += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::close(p[1]);
        if (pid < 0) {
            ::close(p[0]);
            failures.push_back("no worker process");
            break;
        }
        children.emplace_back(pid, p[0]);
    }
    // Reads the workers one after another. One whose pipe is full waits until its turn comes; no
    // worker depends on another, so this can't lock up.
    for (const auto& [pid, fd] : children) {
        std::string text;
        char buf[4096];
        ssize_t n;
        // 0 comes only once every write end is closed. That is why the parent closes its own copy
        // right after the fork; otherwise this loop would never end.
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        // Every text ends in a line break, so each full line is one failure.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            failures.push_back(text.substr(start, end - start));
        int status = 0;
        // Catches a worker that crashed or couldn't send its texts, which would otherwise look
        // like one that found nothing wrong.
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures.push_back("a worker ended with status " + std::to_string(status));
    }
    return failures;
}

// The check before a put reads a stored file without deciphering it: for every single-byte change
// it must answer as extraction does, and a sound answer must mean the very bytes.
TEST(TPackDamage, CheckAgreesWithExtractionForEveryFlippedByte)
{
    testenv::ScratchDir dir;
    // A fixed seed gives the same noise on each run, so a reported failure can be repeated.
    std::mt19937 rng(5);
    std::string noise(3000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    // Noise that does not compress, text that does, and an empty file, so that the check is tried
    // on different kinds of entry.
    archivekit::WriteTree(dir / "s", {{"n.bin", noise}, {"t.txt", std::string(4000, 't')}, {"z.bin", ""}});
    ASSERT_EQ(TPack_CreateArchive((dir / "s").c_str(), (dir / "a.bin").c_str(), KeyTable().c_str()), 1);
    const std::string good = testenv::ReadFile(dir / "a.bin");
    const auto original = archivekit::ReadTree(dir / "s");
    // Each flip costs a key derivation per call: the offsets are shared out among processes,
    // started before this one loads any archive.
    const auto failures = ForEachOffsetInChildren(good.size(), [&](size_t off, unsigned worker) {
        // The worker's number is part of both names, as the processes share the folder and would
        // otherwise overwrite each other's files.
        const std::string bad = dir / ("b" + std::to_string(worker) + ".bin");
        const std::string out = dir / ("o" + std::to_string(worker));
        std::string data = good;
        data[off] = static_cast<char>(data[off] ^ 0x01);
        if (!testenv::WriteFile(bad, data)) return "offset " + std::to_string(off) + ": not written";
        // An empty text means no failure: an archive refused at the load gives neither call
        // anything to disagree on.
        if (!TPack_LoadArchive(bad.c_str(), KeyTable().c_str())) return std::string();
        std::string why;
        for (const char* name : {"n.bin", "t.txt", "z.bin"}) {
            // The check runs first, so its answer can't rest on an extraction made before it.
            const int checked = TPack_CheckArchiveFile(name);
            const int extracted = TPack_GetArchiveFile(out.c_str(), name);
            const std::string at = std::string(name) + " offset " + std::to_string(off);
            if (checked != extracted)
                why += at + ": checked " + std::to_string(checked) + ", extracted " + std::to_string(extracted) + ": " +
                       archivekit::TPackError() + "; ";
            // Agreement alone is not enough: if both accept the member, its bytes must be the
            // original ones.
            if (checked && extracted && testenv::ReadFile(out) != original.at(name)) why += at + ": other bytes; ";
        }
        TPack_UnloadArchive();
        return why;
    });
    for (const auto& f : failures) ADD_FAILURE() << f;
    // The unchanged archive must pass. Without this, a check and an extraction that both always
    // failed would agree on every offset.
    ASSERT_EQ(TPack_LoadArchive((dir / "a.bin").c_str(), KeyTable().c_str()), 1);
    for (const char* name : {"n.bin", "t.txt", "z.bin"}) EXPECT_EQ(TPack_CheckArchiveFile(name), 1) << name;
    TPack_UnloadArchive();
}

TEST(TPackDamage, CheckIsBrokenOffWhenAskedTo)
{
    testenv::ScratchDir dir;
    std::mt19937 rng(6);
    // 3 MiB for each file, long enough for the check to ask its callback more than once.
    std::string noise(3u << 20, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    archivekit::WriteTree(dir / "s", {{"n.bin", noise}, {"t.txt", std::string(3u << 20, 't')}});
    ASSERT_EQ(TPack_CreateArchive((dir / "s").c_str(), (dir / "a.bin").c_str(), KeyTable().c_str()), 1);
    ASSERT_EQ(TPack_LoadArchive((dir / "a.bin").c_str(), KeyTable().c_str()), 1);
    for (const char* name : {"n.bin", "t.txt"}) {
        int asked = 0;
        // The callback answers true the first time and false the second. The check must then
        // answer 0 and not ask again, which leaves asked at exactly 2.
        EXPECT_EQ(TPack_CheckArchiveFile(name, [&] { return ++asked < 2; }), 0) << name;
        EXPECT_EQ(asked, 2) << name;
        // The same file passes afterwards, so a check that was broken off leaves nothing behind
        // that spoils the next one.
        EXPECT_EQ(TPack_CheckArchiveFile(name, [] { return true; }), 1) << name;
    }
    TPack_UnloadArchive();
}

// Where an entry's data begin is read from the archive's own directory: an archive comment, a
// local header with an extra field of its own and files a libzip writer laid out all still read.
TEST(TPackLayout, EntriesAreFoundWhateverTheHeadersAroundThem)
{
    testenv::ScratchDir dir;
    archivekit::WriteTree(dir / "s", {{"a.txt", "first"}, {"d/b.txt", std::string(70000, 'b')}});
    ASSERT_EQ(TPack_CreateArchive((dir / "s").c_str(), (dir / "plain.bin").c_str(), KeyTable().c_str()), 1);
    // The altered copy is made from the untouched archive, so both hold the same entries and can
    // be compared with the same expected contents.
    fs::copy_file(dir / "plain.bin", dir / "comment.bin");
    int err = 0;
    zip_t* za = zip_open((dir / "comment.bin").c_str(), 0, &err);
    ASSERT_NE(za, nullptr);
    const std::string comment = "an archive comment";
    ASSERT_EQ(zip_set_archive_comment(za, comment.data(), static_cast<zip_uint16_t>(comment.size())), 0);
    // A local-only extra field moves the first entry's data without the directory knowing of it.
    ASSERT_EQ(zip_file_extra_field_set(za, 0, 0xcafe, ZIP_EXTRA_FIELD_NEW, reinterpret_cast<const zip_uint8_t*>("12345678"), 8,
                                       ZIP_FL_LOCAL),
              0);
    // libzip writes its changes only at the close, so this must come before the archive is loaded
    // below.
    ASSERT_EQ(zip_close(za), 0);
    const struct
    {
        const char* archive;
    } cases[] = {{"plain.bin"}, {"comment.bin"}};
    for (const auto& c : cases) {
        ASSERT_EQ(TPack_LoadArchive((dir / c.archive).c_str(), KeyTable().c_str()), 1) << c.archive << archivekit::TPackError();
        // The second name is given with a backslash, although the tree was written as d/b.txt.
        for (const auto& [name, want] : std::map<std::string, std::string>{{"a.txt", "first"}, {"d\\b.txt", std::string(70000, 'b')}}) {
            EXPECT_EQ(TPack_CheckArchiveFile(name.c_str()), 1) << c.archive << " " << name << archivekit::TPackError();
            ASSERT_EQ(TPack_GetArchiveFile((dir / "o").c_str(), name.c_str()), 1) << c.archive << " " << name << archivekit::TPackError();
            EXPECT_EQ(testenv::ReadFile(dir / "o"), want) << c.archive << " " << name;
        }
        TPack_UnloadArchive();
    }
}

// An archive made by hand with libzip, to hold what our writer never writes.
std::string HandMade(const std::string& path, const std::vector<std::pair<std::string, bool>>& entries)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, encrypt] : entries) {
        // The flag says entry by entry whether to encipher, so that an archive with a plain entry
        // can be made too.
        static const char data[] = "payload";
        // libzip does not copy this buffer and reads it only in zip_close, after the loop body has
        // ended; hence the static array. The final 0 tells it not to free the memory.
        zip_source_t* s = zip_source_buffer(za, data, sizeof data - 1, 0);
        const zip_int64_t idx = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_RAW);
        if (idx >= 0 && encrypt) zip_file_set_encryption(za, idx, ZIP_EM_AES_256, KeyTable().c_str());
    }
    zip_close(za);
    return path;
}

TEST_F(TPackTest, HostileNamesRefuseTheArchive)
{
    // Names that climb out of the folder with either separator, absolute and drive paths, empty
    // and "." components, and a control character. The harmless ok.txt beside each one shows that
    // a single bad name refuses the whole archive.
    for (const char* bad : {"../x.bin", "a/../../x", "/etc/passwd", "a\\..\\x", "c:/x", "a//b", "./a", "a/\x01"}) {
        const std::string path = HandMade(out / "hostile.bin", {{"ok.txt", true}, {bad, true}});
        EXPECT_EQ(TPack_LoadArchive(path.c_str(), KeyTable().c_str()), 0) << bad;
        TPack_UnloadArchive();
        EXPECT_NE(archivekit::TPackError().find("name"), std::string::npos) << bad << ": " << archivekit::TPackError();
    }
    // One entry without encryption is enough for a refusal, even though its name is fine.
    const std::string plain = HandMade(out / "plain.bin", {{"upgrade.ini", false}});
    EXPECT_EQ(TPack_LoadArchive(plain.c_str(), KeyTable().c_str()), 0);
    EXPECT_NE(archivekit::TPackError().find("not enciphered"), std::string::npos);
    // Here "a" would have to be a file and, because of "a/b", a folder as well.
    const std::string dup = HandMade(out / "dup.bin", {{"a", true}, {"a/b", true}});
    EXPECT_EQ(TPack_LoadArchive(dup.c_str(), KeyTable().c_str()), 0);
}

TEST_F(TPackTest, FoldersImpliedByNamesComeFirst)
{
    // The archive has no entries for p and p/q. The reader adds them from the file names, each
    // once and ahead of the first file that needs it. The files keep the archive's order, so
    // p/g.txt stays last.
    const std::string path = HandMade(out / "implied.bin", {{"p/q/f.txt", true}, {"p/g.txt", true}});
    ASSERT_EQ(TPack_LoadArchive(path.c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    std::vector<std::string> names;
    for (const auto& e : Walk(out / "tmp")) names.push_back(e.name + (e.isFolder ? "\\" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"p\\", "p\\q\\", "p\\q\\f.txt", "p\\g.txt"}));
}

TEST(TPackCreate, EmptyFolderAndBadInput)
{
    testenv::ScratchDir dir;
    fs::create_directories(dir / "empty");
    ASSERT_EQ(TPack_CreateArchive((dir / "empty").c_str(), (dir / "e.bin").c_str(), KeyTable().c_str()), 1);
    // An archive without entries is still valid and loads; the count, set to 5 beforehand, must
    // come back as 0.
    ASSERT_EQ(TPack_LoadArchive((dir / "e.bin").c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    int count = 5;
    EXPECT_EQ(TPack_GetArchPartSize(nullptr, &count), 0u);
    EXPECT_EQ(count, 0);
    TPack_UnloadArchive();
    EXPECT_EQ(TPack_CreateArchive((dir / "missing").c_str(), (dir / "m.bin").c_str(), KeyTable().c_str()), 0);
    EXPECT_FALSE(archivekit::TPackError().empty());
    // On Linux a backslash can be part of a file name, but in the archive it would read as a
    // folder separator. Packing fails, and no archive file is left.
    archivekit::WriteTree(dir / "bs", {{"a\\b", "x"}});
    EXPECT_EQ(TPack_CreateArchive((dir / "bs").c_str(), (dir / "bs.bin").c_str(), KeyTable().c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "bs.bin"));
}

// Each file is deflated or stored by what deflate makes of its first block; either way it reads back.
TEST(TPackCreate, StoresWhatDeflateCannotShrink)
{
    struct Case
    {
        const char* name;
        std::string data;
        // The compression method expected in the zip directory.
        zip_uint16_t method;
    };
    std::mt19937 rng(3);
    std::string noise(100000, '\0');
    for (char& ch : noise) ch = static_cast<char>(rng());
    // In the last case 70000 bytes of noise come before text that would shrink well. The beginning
    // decides, so the whole file is stored. page.htm compresses from its first byte, and 300 bytes
    // of noise are deflated although they gain nothing.
    const std::vector<Case> cases = {
        {"noise.bin", noise, ZIP_CM_STORE},
        {"page.htm", std::string(2000, ' ') + std::string(100000, 'w'), ZIP_CM_DEFLATE},
        {"small.bin", noise.substr(0, 300), ZIP_CM_DEFLATE},  // too small to judge
        {"noise_then_text.bin", noise.substr(0, 70000) + std::string(200000, 't'), ZIP_CM_STORE},
    };
    testenv::ScratchDir dir;
    std::map<std::string, std::string> tree;
    for (const auto& c : cases) tree[c.name] = c.data;
    archivekit::WriteTree(dir / "s", tree);
    ASSERT_EQ(TPack_CreateArchive((dir / "s").c_str(), (dir / "a.bin").c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    int zerr = 0;
    // Opened with libzip because the TPack calls don't tell the method. The directory can be read
    // without the key.
    zip_t* za = zip_open((dir / "a.bin").c_str(), ZIP_RDONLY, &zerr);
    ASSERT_NE(za, nullptr);
    for (const auto& c : cases) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat(za, c.name, 0, &st), 0) << c.name;
        EXPECT_EQ(st.comp_method, c.method) << c.name;
        EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256) << c.name;
    }
    // Closes the archive without writing anything to it.
    zip_discard(za);
    ASSERT_EQ(TPack_LoadArchive((dir / "a.bin").c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    for (const auto& c : cases) {
        ASSERT_EQ(TPack_GetArchiveFile((dir / "out").c_str(), c.name), 1) << archivekit::TPackError();
        EXPECT_EQ(testenv::ReadFile(dir / "out"), c.data) << c.name;
    }
    TPack_UnloadArchive();
}

// Each test gets a configuration of its own, whose file one of them rewrites to switch the key
// table.
class ConfigCipherTest : public ::testing::Test
{
protected:
    testenv::ConfigScope config;
    testenv::ScratchDir dir;
};

TEST_F(ConfigCipherTest, RoundTripAndCheck)
{
    const std::string chip = "[IP]\nADDRESS=127.0.0.10\n" + std::string(100000, 'c');
    testenv::WriteFile(dir / "chip.ini", chip);
    // The destination is the first argument. These calls answer 0 for success, unlike the archive
    // calls, which answer 1.
    ASSERT_EQ(TPack_EncryptFile((dir / "adapter.cfg").c_str(), (dir / "chip.ini").c_str()), 0) << archivekit::TPackError();
    const std::string enc = testenv::ReadFile(dir / "adapter.cfg");
    // A word from the plain text must not show up in the enciphered file.
    EXPECT_EQ(enc.find("ADDRESS"), std::string::npos);
    EXPECT_EQ(TPack_CheckEncryptedFile((dir / "adapter.cfg").c_str()), 0);
    ASSERT_EQ(TPack_DecryptFile((dir / "back.ini").c_str(), (dir / "adapter.cfg").c_str()), 0) << archivekit::TPackError();
    EXPECT_EQ(testenv::ReadFile(dir / "back.ini"), chip);
}

TEST_F(ConfigCipherTest, CheckAnswersZeroExactlyWhenDecryptAccepts)
{
    testenv::WriteFile(dir / "chip.ini", "[IP]\nADDRESS=127.0.0.10\n");
    ASSERT_EQ(TPack_EncryptFile((dir / "good.cfg").c_str(), (dir / "chip.ini").c_str()), 0);
    const std::string good = testenv::ReadFile(dir / "good.cfg");
    // An empty file, plain text, a short beginning, one byte missing and one byte too many. The
    // loop adds a copy for every single changed byte. The sound file itself is not among them, so
    // decryption has to fail for each.
    std::vector<std::string> inputs = {"", "[IP]\nADDRESS=1\n", good.substr(0, 8), good.substr(0, good.size() - 1),
                                       good + "x"};
    for (size_t i = 0; i < good.size(); ++i) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 1);
        inputs.push_back(bad);
    }
    for (const auto& in : inputs) {
        testenv::WriteFile(dir / "in.cfg", in);
        const int check = TPack_CheckEncryptedFile((dir / "in.cfg").c_str());
        // Written anew for each input, so that a failed decryption can be seen not to touch the
        // destination.
        testenv::WriteFile(dir / "out.ini", "previous");
        const int dec = TPack_DecryptFile((dir / "out.ini").c_str(), (dir / "in.cfg").c_str());
        EXPECT_EQ(check == 0, dec == 0);
        EXPECT_NE(dec, 0) << "a damaged file was accepted";
        EXPECT_EQ(testenv::ReadFile(dir / "out.ini"), "previous");  // left as it was
    }
    // Another key table cannot read it.
    testenv::WriteFile(config.Path(), "[Dravist]\nArchiveKeyTable=414243444546474849504152535455\n");
    // The file is sound and only the key table has changed, yet both calls answer -1, the same as
    // the check does for a missing file.
    EXPECT_EQ(TPack_CheckEncryptedFile((dir / "good.cfg").c_str()), -1);
    EXPECT_EQ(TPack_DecryptFile((dir / "out.ini").c_str(), (dir / "good.cfg").c_str()), -1);
    EXPECT_EQ(TPack_CheckEncryptedFile((dir / "missing.cfg").c_str()), -1);
}

}  // namespace
