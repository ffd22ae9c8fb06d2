// Every help context the program's code names has its page in res/help (and beside the program
// once built), every help call names its context, and the dialogs' "Help" buttons open theirs.
#include "MainWindowKit.h"

#include "ExSettingsDlg.h"
#include "HelpLauncher.h"
#include "KxProperties.h"

#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace mainwin;

namespace {

// Reads the program's sources as plain text, collects the numbers given to help context constants
// and compares them with the pages on disk, then presses real Help buttons while an opener of the
// test's own notes the page asked for. SourceFiles walks src below DRAVIST_SOURCE_DIR, so the
// source tree has to be there when the tests run.
std::vector<fs::path> SourceFiles()
{
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(DRAVIST_SOURCE_DIR) / "src"))
        if (e.is_regular_file() && (e.path().extension() == ".h" || e.path().extension() == ".cpp"))
            files.push_back(e.path());
    return files;
}

TEST(HelpContexts, EveryContextInTheCodeHasItsPage)
{
    // Takes only a decimal number written right after the equals sign, so kHelpContextA = 17 gives
    // 17, while a context set from another constant is not collected.
    const std::regex named(R"(kHelpContext\w*\s*=\s*(\d+))");
    const std::regex literal(R"(CHelpLauncher::Show\(\s*\d)");
    std::set<int> contexts;
    for (const fs::path& f : SourceFiles()) {
        std::ifstream in(f);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        for (std::sregex_iterator i(s.begin(), s.end(), named), end; i != end; ++i) contexts.insert(std::stoi((*i)[1]));
        EXPECT_FALSE(std::regex_search(s, literal)) << f << ": a help context without a name";
    }
    // The main window's, the time-outs', the KX sheet's two pages and the upgrade settings' at least.
    for (int c : {1, 11, 12, 13, 14, 15, 17, 29}) EXPECT_TRUE(contexts.count(c)) << c;
    for (int c : contexts) {
        SCOPED_TRACE(c);
        const std::string name = std::to_string(c) + ".html";
        EXPECT_TRUE(fs::exists(fs::path(DRAVIST_SOURCE_DIR) / "res/help" / name));
        EXPECT_TRUE(CHelpLauncher::PagePath(c).endsWith(QString::fromStdString("/" + name)))
            << CHelpLauncher::PagePath(c).toStdString();
    }
}

TEST(HelpContexts, HelpButtonsOpenTheirPages)
{
    Services services;
    TestHost host;
    QStringList opened;
    // Returning true reports the page as opened; only the file name is kept, so the folder of the
    // help pages does not matter here.
    CHelpLauncher::SetOpener([&](const QUrl& url) {
        opened << url.fileName();
        return true;
    });
    CExSettingsDlg settings;
    settings.Prepare();
    settings.show();
    C<QPushButton>(&settings, CExSettingsDlg::kHelpId)->click();
    CKxProperties sheet(QStringLiteral("KX16 properties"), nullptr, 0, true);
    sheet.Prepare();
    sheet.show();
    C<QPushButton>(&sheet, CKxProperties::kHelpId)->click();
    sheet.Tabs()->setCurrentIndex(1);
    C<QPushButton>(&sheet, CKxProperties::kHelpId)->click();
    // The opener refers to the local list, so it is taken out before the list ends its life.
    CHelpLauncher::SetOpener({});
    EXPECT_EQ(opened, QStringList({"17.html", "11.html", "12.html"}));
}

}  // namespace
