// Every help context the program's code names has its page in res/help (and beside the program
// once built), every help call names its context, and the dialogs' "Help" buttons open theirs.
#include "MainWindowKit.h"

#include "ExSettingsDlg.h"
#include "HelpLauncher.h"
#include "KxProperties.h"
#include "ArchiveCreator.h"
#include "ConnTimeoutsDlg.h"
#include "rv05/PktTemplatesDlg.h"
#include "rv05/RvPaswdReset.h"
#include "rv05/RvProperties.h"
#include "rv05/RvWizardIds.h"

#include <QTest>

#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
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

// Records the pages opened for its life.
class OpenedPages
{
public:
    OpenedPages()
    {
        CHelpLauncher::SetOpener([this](const QUrl& url) {
            pages << url.fileName();
            return true;
        });
    }
    ~OpenedPages() { CHelpLauncher::SetOpener({}); }
    QStringList pages;
};

TEST(HelpContexts, F1OpensTheHelpOfTheWindowWithTheFocus)
{
    Services services;
    TestHost host;
    struct Case
    {
        const char* name;
        std::function<QWidget*()> make;
        const char* page;
    };
    const Case cases[] = {
        {"main window", [] { return new CDravistDlg; }, "29.html"},
        {"time-outs", [] { return new CConnTimeoutsDlg; }, "1.html"},
        {"KX sheet",
         [] {
             auto* sheet = new CKxProperties(QStringLiteral("KX16 properties"), nullptr, 0, true);
             sheet->Prepare();
             return sheet;
         },
         "11.html"},
        {"upgrade settings",
         [] {
             auto* d = new CExSettingsDlg;
             d->Prepare();
             return d;
         },
         "17.html"},
        {"archive creator", [] { return new CArchiveCreator; }, "30.html"},
        {"packet templates", [] { return new CPktTemplatesDlg; }, "16.html"},
        {"RV05 sheet",
         [] {
             auto* sheet = new CRvProperties(QStringLiteral("RV05 properties"), nullptr);
             sheet->Prepare(nullptr, 0);
             return sheet;
         },
         "2.html"},
        {"RV05 wizard",
         [] {
             auto* w = new CRvPaswdReset(rvwiz::RES_TITLE_RESET);
             w->Prepare(rvwiz::kModeReset);
             return w;
         },
         "19.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedPages opened;
        std::unique_ptr<QWidget> window(c.make());
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(guitest::WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(focus, Qt::Key_F1);
        EXPECT_EQ(opened.pages, QStringList{QLatin1String(c.page)});
    }
}

TEST(HelpContexts, APageThatCannotBeShownIsNamedInAMessage)
{
    TestHost host;
    const QByteArray path = qgetenv("PATH");
    testenv::ScratchDir bin;
    // An opener that finds no program for the page, as xdg-open on a bare desktop.
    testenv::WriteFile(bin / "xdg-open", "#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    struct Case
    {
        const char* name;
        std::string path;
        const char* why;
    } cases[] = {
        {"opener without a viewer", bin.Path(), "no program on this desktop can show a help page (xdg-open answered 3)"},
        {"no opener at all", bin / "empty", "no program on this desktop can show a help page (xdg-open cannot start)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.ClearBoxes();
        qputenv("PATH", QByteArray::fromStdString(c.path));
        CDravistDlg dlg;
        dlg.show();
        C<QPushButton>(&dlg, dlgid::kHelp)->click();
        EXPECT_TRUE(guitest::WaitUntil([&] { return !host.Boxes().empty(); }));
        qputenv("PATH", path);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].title, "Dravist");
        EXPECT_EQ(host.Boxes()[0].text,
                  "The help page " + CHelpLauncher::PagePath(29).toStdString() + " cannot be shown: " + c.why + ".");
    }
}

}  // namespace
