// Unpack reads each inner archive in place in the outer one: a damaged byte of any outer member,
// wherever it is, fails the unpack with the member's checksum error before anything is written.
#include "ArchiveKit.h"
#include "TestEnv.h"
#include "frontend/ArchiveCreatorEngine.h"
#include "archive/rar5/Rar5Reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Packs one upgrade folder with a large file into an outer archive, then unpacks it whole and with
// single bits flipped. The fixture does the packing for each test, and Unpack runs a fresh engine
// whose last box lands in the view passed in. The damage test asks the RAR5 reader where each
// member's data lies and alters copies of the archive there. Both tests end by checking that the
// temporary folder is empty.
class SilentView : public IArchiveCreatorView
{
public:
    int MessageBox(const std::string& text, const std::string&, unsigned type) override
    {
        last = text;
        lastType = type;
        return HB_IDOK;
    }
    void SetProgress(int) override {}
    std::string last;
    unsigned lastType = 0;
};

class UnpackInPlaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        archivekit::UpgradeFolder f;
        // 3u << 20 is 3145728 bytes, so the inner archive is large and damage at its middle lies
        // far from either end.
        std::string noise(3u << 20, '\0');
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 11);
        f.files = {{"web/big.bin", noise}, {"web/small.htm", "<html/>"}};
        archivekit::MakeUpgradeFolder(src / "a", f);
        SilentView v;
        CArchiveCreatorEngine e(&v);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test works on an
        // archive that was not made.
        ASSERT_EQ(e.CheckAccessCode(CArchiveCreatorEngine::CreateCode()), CArchiveCreatorEngine::kCreate);
        ASSERT_EQ(e.AddFolder(src / "a"), 0);
        e.archiveName = work / "out.kxa";
        ASSERT_EQ(e.CreateOrUnpack(), 0) << e.GetLastText();
    }
    int Unpack(const std::string& archive, const std::string& out, SilentView& v)
    {
        CArchiveCreatorEngine u(&v);
        u.SetMode(CArchiveCreatorEngine::kUnpack);
        u.archiveName = archive;
        u.folderText = out;
        return u.CreateOrUnpack();
    }
    testenv::ConfigScope config;
    archivekit::TmpFilesScope tmp;
    testenv::ScratchDir src, work;
};

TEST_F(UnpackInPlaceTest, GivesTheFolderBackWithoutACopy)
{
    SilentView v;
    ASSERT_EQ(Unpack(work / "out.kxa", work / "back", v), 0) << v.last;
    EXPECT_EQ(v.last, "Unpacked 1 archives");
    auto back = archivekit::ReadTree(work / "back/a");
    EXPECT_EQ(back.erase("crc.ini"), 1u);
    EXPECT_EQ(back, archivekit::ReadTree(src / "a"));
    EXPECT_TRUE(fs::is_empty(tmp.Get().GetTmpFolder()));
}

TEST_F(UnpackInPlaceTest, DamagedOuterMemberWritesNothing)
{
    struct Member { std::string name; uint64_t offset, size; };
    std::vector<Member> members;
    {
        CRar5Reader r;
        ASSERT_EQ(r.Open(work / "out.kxa"), 0);
        // The offset and packed size mark the member's bytes in the archive file itself, so the
        // damage hits data and not headers.
        for (const auto& e : r.GetEntries()) members.push_back({e.name, e.dataOffset, e.packedSize});
    }
    const std::string good = testenv::ReadFile(work / "out.kxa");
    for (const auto& m : members) {
        // First, middle and last byte: a member of 16 bytes is hit at 0, 8 and 15.
        for (const uint64_t at : {uint64_t(0), m.size / 2, m.size - 1}) {
            testenv::ScratchDir box;
            std::string bad = good;
            bad[m.offset + at] = static_cast<char>(bad[m.offset + at] ^ 0x40);
            ASSERT_TRUE(testenv::WriteFile(box / "bad.kxa", bad));
            SilentView v;
            EXPECT_EQ(Unpack(box / "bad.kxa", box / "out", v), -1) << m.name << " at " << at;
            EXPECT_NE(v.last.find("Checksum error in " + m.name), std::string::npos) << v.last;
            EXPECT_EQ(v.lastType, HB_OK | HB_ICONERROR);
            // Not even the output folder may exist, so the checksum has to be settled before the
            // first folder is created.
            EXPECT_FALSE(fs::exists(box / "out")) << m.name << " at " << at;
            EXPECT_TRUE(fs::is_empty(tmp.Get().GetTmpFolder()));
        }
    }
    // a.bin and version.ini: confirms that the loop covered both, six damaged copies in all.
    EXPECT_EQ(members.size(), 2u);
}

}  // namespace
