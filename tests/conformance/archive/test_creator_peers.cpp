// The whole upgrade archive read by peers only: dravist-cli pack builds it, the official unrar library
// (node-unrar-js) opens the outer archive with the archive key, and 7-Zip opens each inner archive
// with the key table; what comes out is the packed folders.
#include "ArchiveKit.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using archivekit::RunProgram;

namespace {

TEST(CreatorPeers, UnrarAndSevenZipGiveTheFoldersBack)
{
    const std::string script = std::string(DRAVIST_SOURCE_DIR) + "/tests/conformance/unrar-check.js";
    std::string out;
    if (RunProgram({"node", "--version"}, &out) != 0) GTEST_SKIP() << "node is not installed";
    if (!fs::exists(std::string(DRAVIST_SOURCE_DIR) + "/tests/conformance/node_modules/node-unrar-js"))
        GTEST_SKIP() << "node-unrar-js is missing (scripts/setup)";
    if (RunProgram({"7zz", "i"}, &out) != 0) GTEST_SKIP() << "7zz is not installed";

    testenv::ConfigScope config;
    testenv::ScratchDir dir;
    archivekit::UpgradeFolder s, t;
    s.files = {{"Main Files/app.bin", std::string(150000, '\x3c')}, {"Main Files/etc/cfg.ini", "[a]\n"}};
    t.model = "T";
    t.files = {{"web/index.htm", "<p>"}, {"empty/", ""}};
    archivekit::MakeUpgradeFolder(dir / "in/kx16_s", s);
    archivekit::MakeUpgradeFolder(dir / "in/kx16_t", t);
    ASSERT_EQ(RunProgram({std::string(DRAVIST_BIN_DIR) + "/dravist-cli", "pack", "-t:" + (dir / "out.kxa"),
                          "-l:" + (dir / "in")}, &out), 0) << out;

    fs::create_directories(dir / "outer");
    ASSERT_EQ(RunProgram({"node", script, "extract", dir / "out.kxa", dir / "outer", archivekit::Password()}, &out), 0)
        << out;
    EXPECT_EQ(archivekit::ListAll(dir / "outer"), (std::vector<std::string>{"kx16_s.bin", "kx16_t.bin", "version.ini"}));
    EXPECT_NE(testenv::ReadFile(dir / "outer/version.ini").find("archives_count=2"), std::string::npos);
    // Without the key unrar gets nothing out.
    fs::create_directories(dir / "nokey");
    EXPECT_NE(RunProgram({"node", script, "extract", dir / "out.kxa", dir / "nokey", "wrong"}, &out), 0) << out;

    for (const std::string name : {"kx16_s", "kx16_t"}) {
        ASSERT_EQ(RunProgram({"7zz", "x", "-y", "-p" + archivekit::KeyTable(), "-o" + (dir / "back/" + name),
                              dir / "outer/" + name + ".bin"}, &out), 0) << out;
        auto back = archivekit::ReadTree(dir / "back/" + name);
        EXPECT_EQ(back.erase("crc.ini"), 1u) << name;
        EXPECT_EQ(back, archivekit::ReadTree(dir / "in/" + name)) << name;
    }
}

}  // namespace
