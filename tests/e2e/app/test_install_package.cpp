// The installed program: `cmake --install` into a scratch root and the Debian package from cpack,
// each unpacked where no one uses it and its dravist-cli run from there.
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The build folder: the one above the executables.
const std::string kBuild = fs::path(DRAVIST_BIN_DIR).parent_path().string();

// What every installed tree holds, under its prefix, and what it must do.
void CheckInstalledTree(const std::string& prefix)
{
    auto version = testrun::Run({prefix + "/bin/dravist-cli", "version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, "1.4.4.0\n");
    // The chip tool and the help pages beside the real program, where it looks for them.
    const std::string pkg = fs::canonical(prefix + "/bin/dravist-cli").parent_path().string();
    EXPECT_TRUE(fs::exists(pkg + "/chtl.dl_"));
    EXPECT_TRUE(fs::exists(pkg + "/help/index.html"));
    EXPECT_TRUE(fs::exists(prefix + "/bin/kxsim"));
    for (const char* f : {"share/man/man1/dravist-cli.1", "share/man/man1/kxsim.1",
                          "share/icons/hicolor/scalable/apps/dravist.svg", "share/applications/dravist.desktop",
                          "share/bash-completion/completions/dravist-cli"})
        EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
    if (!testrun::FindInPath("desktop-file-validate").empty()) {
        auto v = testrun::Run({"desktop-file-validate", prefix + "/share/applications/dravist.desktop"});
        EXPECT_EQ(v.status, 0) << v.output;
        EXPECT_EQ(v.output, "");
    }
    auto syntax = testrun::Run({"bash", "-n", prefix + "/share/bash-completion/completions/dravist-cli"});
    EXPECT_EQ(syntax.status, 0) << syntax.output;
}

TEST(InstallPackage, CmakeInstallIntoAScratchRoot)
{
    testenv::ScratchDir root;
    auto r = testrun::Run({"env", "DESTDIR=" + root.Path(), "cmake", "--install", kBuild, "--prefix", "/usr"});
    ASSERT_EQ(r.status, 0) << r.output;
    CheckInstalledTree(root / "usr");
}

TEST(InstallPackage, DebianPackageUnpacksAndRuns)
{
    if (testrun::FindInPath("dpkg-deb").empty() || testrun::FindInPath("dpkg-shlibdeps").empty())
        GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps is missing (scripts/setup installs dpkg-dev)";
    testenv::ScratchDir work;
    auto r = testrun::Run({"cpack", "--config", kBuild + "/CPackConfig.cmake", "-G", "DEB", "-B", work / "out"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string deb = work / "out/dravist_1.4.4.0_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << r.output;

    // The libraries the programs link come from the system's packages.
    auto depends = testrun::Run({"dpkg-deb", "-f", deb, "Depends"});
    ASSERT_EQ(depends.status, 0) << depends.output;
    for (const char* lib : {"libc6", "libcurl4", "libzip4", "libmnl0", "libssl3", "zlib1g"})
        EXPECT_NE(depends.output.find(lib), std::string::npos) << lib << " in " << depends.output;
    if (fs::exists(std::string(DRAVIST_BIN_DIR) + "/dravist")) {
        EXPECT_NE(depends.output.find("libqt6widgets6"), std::string::npos) << depends.output;
    }

    auto x = testrun::Run({"dpkg-deb", "-x", deb, work / "root"});
    ASSERT_EQ(x.status, 0) << x.output;
    CheckInstalledTree(work / "root/usr");
}

} // namespace
