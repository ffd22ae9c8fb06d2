// scripts/setup: installs only what is missing, through sudo -n when not root (never asking on a
// terminal), and needs neither root nor sudo when nothing is missing. The system's tools are
// replaced by stubs that write down how they were called.
#include "RunProgram.h"
#include "TestEnv.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testenv::ReadFile;
using testenv::WriteFile;

void Stub(const std::string& path, const std::string& body)
{
    ASSERT_TRUE(WriteFile(path, "#!/bin/bash\n" + body + "\n"));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

struct SetupCase
{
    const char* name;
    const char* uid;
    bool haveSudo;
    const char* missing;  // packages dpkg reports as not installed
    int status;           // 0, or 1 for any failure
    std::string log;      // the calls of sudo and apt-get, in order
};

TEST(SetupScript, InstallsOnlyWhatIsMissingAndNeverReadsInput)
{
    const std::string apt = "env DEBIAN_FRONTEND=noninteractive apt-get ";
    const std::string update = apt + "update -qq <null>\n";
    const std::string install = apt + "install -y -qq --no-install-recommends --no-upgrade ";
    const SetupCase cases[] = {
        {"user, nothing missing, no sudo", "1000", false, "", 0, ""},
        {"user, missing, no sudo", "1000", false, "lrzsz", 1, ""},
        {"user, missing, sudo", "1000", true, "lrzsz 7zip", 0,
         "sudo -n\n" + update + "sudo -n\n" + install + "7zip lrzsz <null>\n"},
        {"root, missing", "0", false, "srecord", 0, update + install + "srecord <null>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ScratchDir d;
        fs::create_directories(d / "root/scripts");
        fs::copy_file(DRAVIST_SOURCE_DIR "/scripts/setup", d / "root/scripts/setup");
        const std::string bin = d / "bin", log = d / "log";
        fs::create_directories(bin);
        for (const char* tool : {"bash", "dirname", "grep", "env"}) {
            const std::string real = testrun::FindInPath(tool);
            ASSERT_FALSE(real.empty()) << tool;
            fs::create_symlink(real, bin + "/" + tool);
        }
        Stub(bin + "/id", std::string("echo ") + c.uid);
        Stub(bin + "/npm", "exit 0");
        Stub(bin + "/dpkg-query",
             std::string("for m in ") + c.missing + "; do [ \"${@: -1}\" = \"$m\" ] && exit 1; done\n"
             "echo 'install ok installed'");
        // Standard input of the install steps: <null> when it is /dev/null.
        Stub(bin + "/apt-get", "in=other; [ /proc/self/fd/0 -ef /dev/null ] && in='<null>'\n"
                               "echo \"env DEBIAN_FRONTEND=$DEBIAN_FRONTEND apt-get $* $in\" >> " + log);
        // Like sudo, it hands the command a fresh environment.
        if (c.haveSudo) Stub(bin + "/sudo", "echo \"sudo $1\" >> " + log + "; shift; exec env -i PATH=\"$PATH\" \"$@\"");

        const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", bin.c_str(), 1);
        const testrun::Result r = testrun::Run({d / "root/scripts/setup"});
        setenv("PATH", oldPath.c_str(), 1);

        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.status == 0 ? 0 : 1, c.status) << r.output;
        EXPECT_EQ(fs::exists(log) ? ReadFile(log) : std::string(), c.log) << r.output;
        if (c.status != 0) {
            EXPECT_NE(r.output.find(c.missing), std::string::npos) << r.output;
        }
    }
}

} // namespace
