// The inner-archive writer on its own: entries come out in the folder's order whatever the worker
// threads finish first, a deflated entry too big to hold in memory still has the right sizes in its
// local header, the ZIP64 forms read back, the headers keep what readers of the older archives
// saw (AE-2 extra, checksum left 0 for short files), a sink that fails ends the writing, and a
// file still being made when the writing begins is read only once it is ready.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/ByteSink.h"
#include "archive/tpack/TPack.h"
#include "archive/tpack/TPackReader.h"
#include "archive/tpack/TPackWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

namespace fs = std::filesystem;
using archivekit::KeyTable;

namespace {

std::string Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string Text(size_t n)
{
    std::string s;
    while (s.size() < n) s += "<tr><td>adapter " + std::to_string(s.size() % 977) + "</td></tr>\n";
    s.resize(n);
    return s;
}

// Every file of the archive, read through our reader (which opens with libzip's consistency check
// of local against central headers).
std::map<std::string, std::string> ReadBack(const std::string& archive, const std::string& scratch)
{
    std::map<std::string, std::string> out;
    CTPackReader r;
    if (!r.Open(archive, KeyTable())) {
        ADD_FAILURE() << r.GetLastError();
        return out;
    }
    for (size_t i = 0; i < r.Entries().size(); ++i) {
        const auto& e = r.Entries()[i];
        std::string name = e.name;
        for (auto& c : name)
            if (c == '\\') c = '/';
        if (e.isDir) {
            out[name + "/"] = "";
            continue;
        }
        if (!r.ExtractTo(static_cast<int>(i), scratch)) ADD_FAILURE() << e.name << ": " << r.GetLastError();
        out[name] = testenv::ReadFile(scratch);
    }
    return out;
}

class FailingSink : public CByteSink
{
public:
    explicit FailingSink(size_t allowed) : m_left(allowed) {}
    bool Write(const void*, size_t n) override
    {
        if (n > m_left) return false;
        m_left -= n;
        return true;
    }

private:
    size_t m_left;
};

}  // namespace

// Sizes around the writer's buffers and chunks, stored and deflated, many more files than
// workers: the archive holds each file once, unchanged, and 7-Zip tests it where installed.
TEST(TPackWriter, ManyFilesOfEverySizeComeBackInOrder)
{
    testenv::ScratchDir dir;
    std::map<std::string, std::string> tree = {{"empty/", ""}, {"zero.dat", ""}, {"tiny", "x"}};
    const size_t sizes[] = {19, 20, 511, 512, 65535, 65536, 65537, 262143, 262144, 262145, 786433};
    unsigned seed = 1;
    for (size_t n : sizes) {
        tree["noise/n" + std::to_string(n)] = Noise(n, seed++);
        tree["text/t" + std::to_string(n)] = Text(n);
    }
    // Deflates, but to more than is held in memory: the rest waits in a temporary file.
    tree["big/text_then_noise.bin"] = Text(70000) + Noise(3 << 20, 99);
    archivekit::WriteTree(dir / "src", tree);
    const std::string archive = dir / "a.bin";
    CTPackWriter w;
    std::vector<int> progress;
    ASSERT_TRUE(w.Create(dir / "src", archive, KeyTable(), [&](int p) { progress.push_back(p); })) << w.GetLastError();
    EXPECT_EQ(w.GetFileCount(), static_cast<int>(tree.size()) + 3);  // + the folders big, noise, text
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 100);

    auto back = ReadBack(archive, dir / "out");
    for (const char* implied : {"big/", "noise/", "text/"}) EXPECT_EQ(back.erase(implied), 1u) << implied;
    EXPECT_EQ(back, tree);

    int zerr = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    ASSERT_NE(za, nullptr) << zerr;
    zip_stat_t st;
    ASSERT_EQ(zip_stat(za, "big/text_then_noise.bin", 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    ASSERT_EQ(zip_stat(za, "noise/n786433", 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    zip_discard(za);

    std::string out;
    if (archivekit::RunProgram({"7zz", "i"}, &out) == 0) {
        EXPECT_EQ(archivekit::RunProgram({"7zz", "t", "-p" + KeyTable(), archive}, &out), 0) << out;
    }
}

// What each entry's headers say, byte for byte where readers look: AE-2 with AES-256 and the
// method under it, the checksum 0 below 20 bytes and real above, folders unenciphered.
TEST(TPackWriter, HeadersSayWhatTheyAlwaysSaid)
{
    struct Case
    {
        const char* name;
        std::string data;
        uint16_t method;  // under the cipher; 0xFFFF: a folder
        bool crcZero;
    };
    const std::vector<Case> cases = {
        {"dir/", "", 0xFFFF, true},
        {"dir/short.txt", "nineteen bytes long", 8, true},
        {"dir/twenty.txt", "exactly twenty bytes", 8, false},
        {"noise.bin", Noise(100000, 5), 0, false},
        {"caf\xC3\xA9.htm", Text(4000), 8, false},
    };
    testenv::ScratchDir dir;
    std::map<std::string, std::string> tree;
    for (const auto& c : cases) tree[c.name] = c.data;
    archivekit::WriteTree(dir / "src", tree);
    const std::string archive = dir / "a.bin";
    CTPackWriter w;
    ASSERT_TRUE(w.Create(dir / "src", archive, KeyTable(), {})) << w.GetLastError();
    const std::string bytes = testenv::ReadFile(archive);
    int zerr = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
    ASSERT_NE(za, nullptr) << zerr;
    for (const auto& c : cases) {
        zip_stat_t st;
        ASSERT_EQ(zip_stat(za, c.name, ZIP_FL_ENC_RAW, &st), 0) << c.name;
        EXPECT_EQ(st.size, c.data.size()) << c.name;
        if (c.method == 0xFFFF) {
            EXPECT_EQ(st.encryption_method, ZIP_EM_NONE) << c.name;
            continue;
        }
        EXPECT_EQ(st.encryption_method, ZIP_EM_AES_256) << c.name;
        EXPECT_EQ(st.comp_method, c.method) << c.name;
        EXPECT_EQ(st.crc == 0, c.crcZero) << c.name;
        // The AES extra field as it follows the name in the local header.
        const std::string extra = std::string("\x01\x99\x07\x00\x02\x00" "AE\x03", 9) + static_cast<char>(c.method) + '\0';
        EXPECT_NE(bytes.find(std::string(c.name) + extra), std::string::npos) << c.name;
    }
    // A UTF-8 name is marked as such, so that every reader shows the same name.
    const zip_int64_t utf8 = zip_name_locate(za, "caf\xC3\xA9.htm", ZIP_FL_ENC_STRICT);
    EXPECT_GE(utf8, 0);
    zip_discard(za);
}

// With the threshold lowered, sizes and offsets take the ZIP64 forms: libzip (with its
// consistency check) and 7-Zip still read every file.
TEST(TPackWriter, Zip64FormsReadBack)
{
    testenv::ScratchDir dir;
    const std::map<std::string, std::string> tree = {
        {"a/", ""}, {"a/small.txt", "small"}, {"a/text.htm", Text(300000)}, {"noise.bin", Noise(200000, 7)}};
    archivekit::WriteTree(dir / "src", tree);
    for (uint64_t from : {uint64_t(1), uint64_t(1000), uint64_t(250000)}) {
        const std::string archive = dir / ("z" + std::to_string(from) + ".bin");
        CTPackWriter w;
        w.SetZip64From(from);
        ASSERT_TRUE(w.Create(dir / "src", archive, KeyTable(), {})) << w.GetLastError();
        EXPECT_EQ(ReadBack(archive, dir / "out"), tree) << from;
        std::string out;
        if (archivekit::RunProgram({"7zz", "i"}, &out) == 0) {
            EXPECT_EQ(archivekit::RunProgram({"7zz", "t", "-p" + KeyTable(), archive}, &out), 0) << from << out;
        }
    }
}

// A sink that stops taking bytes at any point ends the writing with a failure, the workers
// stopped; Create then keeps the archive that was there.
TEST(TPackWriter, FailingSinkEndsTheWriting)
{
    testenv::ScratchDir dir;
    std::map<std::string, std::string> tree;
    for (int i = 0; i < 12; ++i) tree["f" + std::to_string(i) + ".bin"] = Noise(300000, static_cast<unsigned>(i));
    archivekit::WriteTree(dir / "src", tree);
    for (size_t allowed : {size_t(0), size_t(100), size_t(400000), size_t(3000000)}) {
        FailingSink sink(allowed);
        CTPackWriter w;
        EXPECT_FALSE(w.Write(dir / "src", sink, KeyTable(), {})) << allowed;
        EXPECT_FALSE(w.GetLastError().empty()) << allowed;
    }
    testenv::WriteFile(dir / "old.bin", "old archive");
    CTPackWriter w;
    EXPECT_FALSE(w.Create(dir / "missing", dir / "old.bin", KeyTable(), {}));
    EXPECT_EQ(testenv::ReadFile(dir / "old.bin"), "old archive");
    // Nothing left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);  // src, old.bin
}

// The folder checksum's reading of a file spares the writer a second one only while the file stays
// as it was: a file changed in between, even to the same size and modification time, or replaced,
// gets the checksum of what is packed in its header.
class StringSink : public CByteSink
{
public:
    bool Write(const void* data, size_t n) override
    {
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    std::string bytes;
};

TEST(TPackWriter, AwaitedFileIsReadOnceReady)
{
    struct Case
    {
        const char* what;
        bool made;
    };
    for (const Case c : {Case{"made", true}, Case{"not made", false}}) {
        SCOPED_TRACE(c.what);
        testenv::ScratchDir dir;
        // The awaited file comes first, empty when the folder is listed; the others are large
        // enough to be begun by the workers while it waits.
        const std::map<std::string, std::string> files = {
            {"a.ini", ""}, {"b.bin", Noise(3 << 20, 1)}, {"sub/c.txt", Text(200000)}};
        archivekit::WriteTree(dir / "src", files);
        const std::string made = "[web]\nsize=12\ncrc32=0000ABCD\n\n";
        int asked = 0;
        const tagAwaitedFile awaited{"a.ini", [&] {
                                         ++asked;
                                         return c.made && testenv::WriteFile(dir / "src/a.ini", made);
                                     }};
        StringSink sink;
        CTPackWriter w;
        ASSERT_EQ(w.Write(dir / "src", sink, KeyTable(), {}, awaited), c.made) << w.GetLastError();
        EXPECT_EQ(asked, 1);
        if (!c.made) {
            EXPECT_NE(w.GetLastError().find("a.ini"), std::string::npos) << w.GetLastError();
            continue;
        }
        ASSERT_TRUE(testenv::WriteFile(dir / "a.zip", sink.bytes));
        auto back = ReadBack(dir / "a.zip", dir / "out");
        EXPECT_EQ(back["a.ini"], made);
        EXPECT_EQ(back["b.bin"], files.at("b.bin"));
        EXPECT_EQ(back["sub/c.txt"], files.at("sub/c.txt"));
    }
}

TEST(TPackWriter, ChecksumReadBeforeIsUsedOnlyForTheUnchangedFile)
{
    struct Case
    {
        const char* what;
        void (*change)(const std::string& path);
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}},
        {"same size and time",
         [](const std::string& path) {
             struct stat st{};
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             ASSERT_TRUE(testenv::WriteFile(path, Noise(static_cast<size_t>(st.st_size), 7)));
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced",
         [](const std::string& path) {
             ASSERT_TRUE(testenv::WriteFile(path + ".new", Noise(50000, 8)));
             fs::rename(path + ".new", path);
         }},
        {"cut short", [](const std::string& path) { fs::resize_file(path, 1000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ScratchDir dir;
        const std::string file = dir / "src/f.bin";
        archivekit::WriteTree(dir / "src", {{"f.bin", Noise(100000, 3)}});
        TPack_InitNewCrc32();
        uint64_t size = 0;
        TPack_FolderCrc32((dir / "src").c_str(), &size);
        ASSERT_EQ(size, 100000u);
        c.change(file);
        const std::string packed = testenv::ReadFile(file);
        const std::string archive = dir / "a.bin";
        CTPackWriter w;
        ASSERT_TRUE(w.Create(dir / "src", archive, KeyTable(), {})) << w.GetLastError();
        int zerr = 0;
        zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr);
        ASSERT_NE(za, nullptr) << zerr;
        zip_stat_t st;
        ASSERT_EQ(zip_stat(za, "f.bin", 0, &st), 0);
        EXPECT_EQ(st.crc, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(packed.data()),
                                                      static_cast<uInt>(packed.size()))));
        zip_discard(za);
        EXPECT_EQ(ReadBack(archive, dir / "out").at("f.bin"), packed);
    }
}
