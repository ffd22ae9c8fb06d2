// Writing many files of an inner archive at once: every file comes back byte for byte whatever the
// number of workers, progress is told on the calling thread, and a damaged entry among many fails
// the call with the text a single-file extraction gives, leaving its destination as it was.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "archive/tpack/TPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using archivekit::KeyTable;

namespace {

constexpr const char* kOld = "the file already there";

// Files of many sizes (empty, small, larger than a read chunk), some deflating, in a few folders.
std::map<std::string, std::string> ManyFiles()
{
    std::map<std::string, std::string> files;
    std::mt19937 rng(11);
    for (int i = 0; i < 40; ++i) {
        const size_t size = i % 9 == 0 ? 0 : i % 7 == 0 ? (600u << 10) + i : 200 + i * 1531;
        std::string data(size, '\0');
        const bool deflates = i % 3 == 0;
        for (auto& c : data) c = deflates ? static_cast<char>('a' + rng() % 3) : static_cast<char>(rng());
        files["d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] = data;
    }
    return files;
}

std::string Slashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

struct Job
{
    std::string name;  // "/" separated
    tagTPackJob job;
};

// The loaded archive's files, each to a destination of its own in one folder under out.
std::vector<Job> Jobs(const std::string& out)
{
    std::vector<Job> jobs;
    char name[256];
    uint64_t size = 0;
    int isFolder = 0;
    int count = 0;
    TPack_GetArchPartSize(nullptr, &count);
    for (int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name); pos >= 0;
         pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder, sizeof name)) {
        if (isFolder) continue;
        std::string flat = Slashes(name);
        std::replace(flat.begin(), flat.end(), '/', '_');
        jobs.push_back({Slashes(name), {pos, out + "/" + flat}});
    }
    return jobs;
}

std::vector<tagTPackJob> Plain(const std::vector<Job>& jobs)
{
    std::vector<tagTPackJob> out;
    for (const auto& j : jobs) out.push_back(j.job);
    return out;
}

class TPackExtractManyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        files = ManyFiles();
        archivekit::WriteTree(src.Path(), files);
        archive = work / "many.bin";
        ASSERT_EQ(TPack_CreateArchive(src.Path().c_str(), archive.c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
    }
    void TearDown() override { TPack_UnloadArchive(); }

    testenv::ScratchDir src, work;
    std::string archive;
    std::map<std::string, std::string> files;
};

TEST_F(TPackExtractManyTest, EveryFileComesBackWhateverTheWorkers)
{
    for (const unsigned workers : {1u, 2u, 6u, 64u}) {
        SCOPED_TRACE(workers);
        ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
        testenv::ScratchDir out;
        const auto jobs = Jobs(out.Path());
        ASSERT_EQ(jobs.size(), files.size());
        std::vector<int> told(jobs.size(), 0);
        bool elsewhere = false;
        const auto caller = std::this_thread::get_id();
        ASSERT_EQ(TPack_ExtractArchiveFiles(Plain(jobs), [&](size_t job) {
                      ASSERT_LT(job, told.size());
                      ++told[job];
                      elsewhere = elsewhere || std::this_thread::get_id() != caller;
                  }, workers),
                  1)
            << archivekit::TPackError();
        EXPECT_EQ(told, std::vector<int>(jobs.size(), 1));
        EXPECT_FALSE(elsewhere);
        for (const auto& j : jobs) EXPECT_EQ(testenv::ReadFile(j.job.destination), files.at(j.name)) << j.name;
        EXPECT_EQ(archivekit::ListAll(out.Path()).size(), jobs.size());  // no spare file left
        TPack_UnloadArchive();
    }
}

TEST_F(TPackExtractManyTest, NoJobsAndBadJobs)
{
    EXPECT_EQ(TPack_ExtractArchiveFiles({}, {}), 0);  // nothing loaded
    EXPECT_EQ(archivekit::TPackError(), "No archive open");
    ASSERT_EQ(TPack_LoadArchive(archive.c_str(), KeyTable().c_str()), 1);
    EXPECT_EQ(TPack_ExtractArchiveFiles({}, {}), 1);
    // A folder's position, one past the end: refused before anything is written.
    for (const int position : {0, 1000, -1}) {
        const std::string dest = work / "x";
        EXPECT_EQ(TPack_ExtractArchiveFiles({{position, dest}}, {}), 0) << position;
        EXPECT_FALSE(fs::exists(dest));
    }
}

// Damaged entries among many: the call fails with the single-file text of the first of them in the
// list, whichever worker met which first; no damaged entry's destination changes, and every file
// either kept what it had or holds the archive's bytes, never a part.
TEST_F(TPackExtractManyTest, DamagedEntryAmongManyFailsAsAloneAndCostsNothing)
{
    const std::string good = testenv::ReadFile(archive);
    struct Case
    {
        std::vector<std::string> damaged;
    };
    const Case cases[] = {
        {{"d0/f4.bin"}},                     // early
        {{"d1/f5.bin"}},                     // deflated neighbours
        {{"d3/f35.bin"}},                    // late
        {{"d2/f14.bin"}},                    // larger than a read chunk
        {{"d3/f31.bin", "d0/f8.bin"}},       // two: the earlier in the list counts
        {{"d1/f1.bin", "d1/f13.bin", "d2/f2.bin", "d3/f23.bin"}},
    };
    for (const auto& c : cases) {
        for (const unsigned workers : {2u, 6u}) {
            SCOPED_TRACE(c.damaged.front() + ", workers " + std::to_string(workers));
            std::string bad = good;
            for (const auto& m : c.damaged) ASSERT_TRUE(archivekit::DamageZipMember(bad, m)) << m;
            testenv::ScratchDir box, out;
            ASSERT_TRUE(testenv::WriteFile(box / "bad.bin", bad));
            ASSERT_EQ(TPack_LoadArchive((box / "bad.bin").c_str(), KeyTable().c_str()), 1) << archivekit::TPackError();
            const auto jobs = Jobs(out.Path());
            auto isDamaged = [&](const std::string& name) {
                return std::find(c.damaged.begin(), c.damaged.end(), name) != c.damaged.end();
            };
            // What the first damaged one in the list gives alone.
            std::string alone;
            for (const auto& j : jobs) {
                if (!isDamaged(j.name)) continue;
                std::string name = j.name;
                std::replace(name.begin(), name.end(), '/', '\\');
                EXPECT_EQ(TPack_GetArchiveFile((box / "alone").c_str(), name.c_str()), 0);
                alone = archivekit::TPackError();
                break;
            }
            ASSERT_NE(alone.find("Damaged"), std::string::npos) << alone;
            for (const auto& j : jobs) ASSERT_TRUE(testenv::WriteFile(j.job.destination, kOld));
            std::set<size_t> told;
            EXPECT_EQ(TPack_ExtractArchiveFiles(Plain(jobs), [&](size_t job) { told.insert(job); }, workers), 0);
            EXPECT_EQ(archivekit::TPackError(), alone);
            for (size_t i = 0; i < jobs.size(); ++i) {
                const auto& j = jobs[i];
                const std::string now = testenv::ReadFile(j.job.destination);
                if (isDamaged(j.name)) {
                    EXPECT_EQ(now, kOld) << j.name;
                    EXPECT_FALSE(told.count(i)) << j.name;
                } else if (told.count(i)) {
                    EXPECT_EQ(now, files.at(j.name)) << j.name;
                } else {
                    EXPECT_TRUE(now == kOld || now == files.at(j.name)) << j.name;
                }
            }
            TPack_UnloadArchive();
            EXPECT_EQ(archivekit::ListAll(out.Path()).size(), jobs.size());  // no spare file left
        }
    }
}

}  // namespace
