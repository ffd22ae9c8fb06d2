// The floors of src/: a file includes only its own floor and those below it
// (base < app < links < discovery < archive < upgrade, rv05 < frontend < ui, cli), and only the
// window layer includes Qt. Every include of the tree is checked; the rule itself on a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Floor { const char* name; int level; };
// upgrade and rv05 share a floor, as do ui and cli.
const Floor kFloors[] = {
    {"base", 0}, {"app", 1}, {"links", 2}, {"discovery", 3}, {"archive", 4},
    {"upgrade", 5}, {"rv05", 5}, {"frontend", 6}, {"ui", 7}, {"cli", 7},
};

const Floor* FindFloor(const std::string& name)
{
    for (const auto& f : kFloors)
        if (name == f.name) return &f;
    return nullptr;
}

std::string FirstComponent(const std::string& path)
{
    return path.substr(0, path.find('/'));
}

// Why `file` (relative to src/, such as "app/Settings.cpp") may not include `target` as written;
// empty when it may. Includes that name no floor are the file's own folder's.
std::string Refusal(const std::string& file, const std::string& target, bool angled)
{
    const Floor* own = FindFloor(FirstComponent(file));
    if (!own) return "";
    if (angled) {
        const bool qt = target.size() > 1 && target[0] == 'Q' && (std::isupper(static_cast<unsigned char>(target[1])) ||
                                                               target.compare(0, 2, "Qt") == 0);
        if (qt && own->name != std::string("ui")) return "a Qt header outside src/ui";
        return "";
    }
    // A climb out of the folder would slip past the floor of the path's first folder.
    if (target.find("..") != std::string::npos) return "a path through \"..\"";
    if (target.find('/') == std::string::npos) return "";
    const Floor* to = FindFloor(FirstComponent(target));
    if (!to || to == own) return "";
    if (to->level > own->level) return std::string(to->name) + " is above " + own->name;
    // The two top floors stand side by side: the CLI has no windows, the windows no CLI.
    if (to->level == own->level && own->level == 7) return std::string(to->name) + " is beside " + own->name;
    return "";
}

std::vector<std::string> Violations(const fs::path& src)
{
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        const std::string rel = fs::relative(entry.path(), src).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string why = Refusal(rel, m[2], m[1] == "<");
            if (!why.empty())
                found.push_back("src/" + rel + ":" + std::to_string(n) + " includes " + m[1].str() + m[2].str() +
                                (m[1] == "<" ? ">" : "\"") + " (" + why + ")");
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(IncludeFloors, NoIncludeUnderSrcPointsUp)
{
    const fs::path src = fs::path(DRAVIST_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    for (const auto& v : Violations(src)) ADD_FAILURE() << v;
}

TEST(IncludeFloors, RuleTable)
{
    struct Case { const char* file; const char* target; bool angled; bool allowed; };
    const Case cases[] = {
        {"app/CtrlInfoLog.cpp", "discovery/BaseFoundInfo.h", false, false},
        {"archive/ArchiveKey.cpp", "app/Settings.h", false, true},
        {"app/Settings.cpp", "archive/ArchiveKey.h", false, false},
        {"base/IniFile.cpp", "app/Settings.h", false, false},
        {"links/FtpConnection.cpp", "base/IniFile.h", false, true},
        {"upgrade/ProcessUpg.cpp", "rv05/NEUpgTools.h", false, true},
        {"upgrade/ProcessUpg.cpp", "frontend/ActionRun.h", false, false},
        {"frontend/ActionRun.cpp", "upgrade/ProcessUpg.h", false, true},
        {"cli/CmdUpgrade.cpp", "frontend/ActionRun.h", false, true},
        {"cli/CmdUpgrade.cpp", "ui/DravistDlg.h", false, false},
        {"ui/DravistDlg.cpp", "cli/CliCommand.h", false, false},
        {"ui/DravistDlg.cpp", "controls/ColorListBox.h", false, true},
        {"archive/rar5/Rar5Reader.cpp", "Rar5Cursor.h", false, true},
        {"archive/rar5/Rar5Reader.cpp", "base/UniqueFd.h", false, true},
        {"ui/DravistDlg.cpp", "QWidget", true, true},
        {"upgrade/ProcessUpg.cpp", "QString", true, false},
        {"links/GenConnection.cpp", "QtCore/QObject", true, false},
        {"links/GenConnection.cpp", "queue", true, true},
        {"app/Settings.cpp", "../upgrade/Tools.h", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Refusal(c.file, c.target, c.angled).empty(), c.allowed) << c.file << " -> " << c.target;
}

} // namespace
