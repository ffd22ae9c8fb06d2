// Where the settings file goes: the XDG folders when they are absolute, never a fixed name in /tmp.
#include "TestEnv.h"

#include "app/Settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets (or unsets) the variables the path is made from, and puts them back afterwards.
class EnvScope
{
public:
    explicit EnvScope(const std::map<std::string, std::optional<std::string>>& vars)
    {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    ~EnvScope()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::string FolderOf(const std::string& file, int levels)
{
    std::string d = file;
    for (int i = 0; i < levels; ++i) d = d.substr(0, d.rfind('/'));
    return d;
}

TEST(SettingsPath, XdgRulesAndNoHome)
{
    testenv::ScratchDir dir;
    const std::string home = dir / "home", xdg = dir / "xdg", runtime = dir / "run", open = dir / "open";
    ::mkdir(runtime.c_str(), 0700);
    ::mkdir(open.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    const std::nullopt_t unset = std::nullopt;
    struct Case
    {
        const char* name;
        std::optional<std::string> xdgConfig, home, runtime;
        std::string expected;  // "": the private folder of the run
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", xdg, home, runtime, xdg + "/dravist/dravist.ini"},
        {"relative XDG_CONFIG_HOME is ignored", std::string("rel/config"), home, runtime,
         home + "/.config/dravist/dravist.ini"},
        {"HOME only", unset, home, unset, home + "/.config/dravist/dravist.ini"},
        {"no HOME: the runtime folder", unset, unset, runtime, runtime + "/dravist/dravist.ini"},
        {"relative HOME counts as none", std::string(""), std::string("relhome"), runtime,
         runtime + "/dravist/dravist.ini"},
        {"no HOME, a runtime folder others may enter", unset, unset, open, ""},
        {"no HOME, no runtime folder", unset, unset, unset, ""},
    };
    std::string privateFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope env({{"DRAVIST_CONFIG", unset},
                      {"XDG_CONFIG_HOME", c.xdgConfig},
                      {"HOME", c.home},
                      {"XDG_RUNTIME_DIR", c.runtime},
                      {"TMPDIR", dir.Path()}});
        const std::string path = CSettings::Path();
        if (!c.expected.empty()) {
            EXPECT_EQ(path, c.expected);
        } else {
            // A folder made for the run, of a name no one could make first, ours alone.
            const std::string folder = FolderOf(path, 2);
            EXPECT_EQ(folder.rfind(dir / "dravist-", 0), 0u) << path;
            EXPECT_NE(folder, dir / "dravist-") << path;
            struct stat st{};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_EQ(st.st_uid, ::geteuid());
            // The same folder for the whole run.
            if (!privateFile.empty()) { EXPECT_EQ(path, privateFile); }
            privateFile = path;
        }
        // The file works where it lands.
        ASSERT_TRUE(CSettings::Set("FtpPort", "2121")) << path;
        EXPECT_EQ(CSettings::FtpPort(), 2121);
    }
}

} // namespace
