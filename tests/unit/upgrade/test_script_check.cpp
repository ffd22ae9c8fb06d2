// The script check on its own: the faults it names per adapter kind, with the file's line numbers.
#include "upgrade/ScriptCheck.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Runs the script check on a text and compares the problems it returns with a table of expected
// messages. The check asks about the archive through two callbacks, answered here from fixed sets:
// the folders app and web, and the files bios.hex and rv05fw.rom. Any other name counts as
// missing, which is how a row provokes a missing-file message.
std::vector<std::string> CheckScript(const std::string& script)
{
    const std::set<std::string> folders = {"app", "web"}, files = {"bios.hex", "rv05fw.rom"};
    CScriptCheck check([&](const std::string& f) { return folders.count(f) > 0; },
                       [&](const std::string& f) { return files.count(f) > 0; });
    return check.Check(script);
}

TEST(ScriptCheck, FaultsPerKindWithTheirLines)
{
    struct Case
    {
        const char* name;
        std::string script;
        std::vector<std::string> problems;
    } cases[] = {
        {"sound KX16", "adapter = kx16\ncommand = open ftp\ncommand = prepare 4 20 app\ndir_contens = app > a:\\app\\\n"
                       "command = label 20\ncommand = upgrade bios bios.hex modified 2 check_bios_to:1.10\n",
         {}},
        {"CR LF lines count once", "adapter = kx16\r\ncommand = open ftp\r\n\r\ncommand = jump\r\n",
         {"line 4: unknown command 'jump'"}},
        {"command before the adapter", "; comment\ncommand = open udp\nadapter = kx16\n",
         {"runs no command on the adapter", "line 2: command before the adapter line: open udp"}},
        {"unknown adapter", "adapter = kx99\n", {"runs no command on the adapter", "line 1: unknown adapter 'kx99'"}},
        {"links and waits only", "adapter = kx16\ncommand = open udp ftp\ncommand = wait 1\ncommand = close udp ftp\n",
         {"runs no command on the adapter"}},
        {"KX12 has no FTP and takes four prepare words",
         "adapter = kx12\ncommand = open ftp\ncommand = prepare text 3 10\ncommand = prepare text 3 10 >\ncommand = label 10\n",
         {"line 2: 'open ftp': the KX12 has no FTP server",
          "line 3: KX12 prepare takes a text, a count, a label and an answer"}},
        {"RV05 firmware file", "adapter = rv05\ncommand = prepare RV05\ncommand = upgrade firmware other.rom\n"
                               "command = upgrade bios bios.hex\n",
         {"line 3: upgrade firmware: file 'other.rom' is not in the inner archive",
          "line 4: upgrade bios is a command of the KX16 family only"}},
        {"labels", "adapter = kx16\ncommand = prepare 3 1000\ncommand = label 0\ncommand = prepare 1 x\n",
         {"line 2: prepare 3: label 1000 is above 999", "line 3: 'label 0' needs a label number from 1 to 999",
          "line 4: prepare 1: label 'x' is not a number"}},
        {"nothing to run", "[Upgrade]\nversion=1.00\n",
         {"the script has no adapter, command, telnet or dir_contens line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckScript(c.script), c.problems);
    }
}

} // namespace
