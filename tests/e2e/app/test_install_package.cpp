// The installed program: `cmake --install` into a scratch root and the Debian package from cpack,
// each unpacked where no one uses it and its dravist-cli run from there.
#include "RunProgram.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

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
    for (const char* f : {"share/man/man1/dravist-cli.1.gz", "share/man/man1/kxsim.1.gz", "share/man/man1/dravist.1.gz",
                          "share/man/man5/dravist.ini.5.gz", "share/doc/dravist/copyright",
                          "share/doc/dravist/changelog.gz", "share/mime/packages/dravist.xml",
                          "share/icons/hicolor/scalable/apps/dravist.svg", "share/applications/dravist.desktop",
                          "share/bash-completion/completions/dravist-cli", "share/bash-completion/completions/dravist",
                          "share/bash-completion/completions/kxsim"})
        EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;
    // The manual pages read without a complaint of man.
    if (!testrun::FindInPath("man").empty()) {
        for (const char* page : {"man1/dravist.1.gz", "man1/dravist-cli.1.gz", "man5/dravist.ini.5.gz"}) {
            auto m = testrun::Run({"sh", "-c", "MANWIDTH=80 man --warnings -l \"$0\" >/dev/null",
                                   prefix + "/share/man/" + page});
            EXPECT_EQ(m.status, 0) << page << m.output;
            EXPECT_EQ(m.output, "") << page;
        }
    }
    // A double-click on an archive opens it: the desktop entry takes a file and names the type the
    // package registers for .kxa.
    const std::string desktop = testenv::ReadFile(prefix + "/share/applications/dravist.desktop");
    EXPECT_NE(desktop.find("\nExec=dravist %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=application/x-dravist-archive;\n"), std::string::npos) << desktop;
    const std::string mime = testenv::ReadFile(prefix + "/share/mime/packages/dravist.xml");
    EXPECT_NE(mime.find("<mime-type type=\"application/x-dravist-archive\">"), std::string::npos) << mime;
    EXPECT_NE(mime.find("<glob pattern=\"*.kxa\"/>"), std::string::npos) << mime;
    // What a file manager asks, with the tree's data folders first: the type of a .kxa, and the
    // application for that type.
    if (!testrun::FindInPath("update-mime-database").empty() && !testrun::FindInPath("update-desktop-database").empty() &&
        !testrun::FindInPath("gio").empty() && fs::exists(prefix + "/bin/dravist")) {
        const std::string share = prefix + "/share";
        ASSERT_EQ(testrun::Run({"update-mime-database", share + "/mime"}).status, 0);
        ASSERT_EQ(testrun::Run({"update-desktop-database", share + "/applications"}).status, 0);
        testenv::ScratchDir files;
        ASSERT_TRUE(testenv::WriteFile(files / "fleet.kxa", std::string("Rar!\x1a\x07\x01\x00", 8)));
        const std::vector<std::string> env = {"env", "XDG_DATA_DIRS=" + share + ":/usr/share",
                                              "XDG_DATA_HOME=" + files.Path(), "PATH=" + prefix + "/bin:/usr/bin:/bin"};
        auto query = [&](std::vector<std::string> args) {
            args.insert(args.begin(), env.begin(), env.end());
            return testrun::Run(args);
        };
        auto type = query({"gio", "info", "-a", "standard::content-type", files / "fleet.kxa"});
        EXPECT_NE(type.output.find("standard::content-type: application/x-dravist-archive"), std::string::npos)
            << type.output;
        auto app = query({"gio", "mime", "application/x-dravist-archive"});
        EXPECT_EQ(app.output.rfind("Default application for ", 0), 0u) << app.output;
        EXPECT_NE(app.output.find(": dravist.desktop\n"), std::string::npos) << app.output;
    }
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

    // The completion needs bash-completion's helpers.
    auto recommends = testrun::Run({"dpkg-deb", "-f", deb, "Recommends"});
    EXPECT_NE(recommends.output.find("bash-completion"), std::string::npos) << recommends.output;
    // Every line of the description fits in 80 columns; the maintainer has a real mail domain.
    auto control = testrun::Run({"dpkg-deb", "-f", deb, "Description", "Maintainer"});
    std::istringstream lines(control.output);
    for (std::string l; std::getline(lines, l);) EXPECT_LE(l.size(), 80u) << l;
    EXPECT_EQ(control.output.find("@localhost"), std::string::npos) << control.output;

    auto x = testrun::Run({"dpkg-deb", "-x", deb, work / "root"});
    ASSERT_EQ(x.status, 0) << x.output;
    CheckInstalledTree(work / "root/usr");
}

} // namespace
