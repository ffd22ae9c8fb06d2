#pragma once
// The program's help: HTML pages in the "help" folder beside the executable, one page per help
// context ("<context>.html"), "index.html" as the default topic; shown in the desktop's browser.
#include <QString>
#include <QUrl>
#include <functional>

class CHelpLauncher
{
public:
    static constexpr int kDefaultTopic = 0;

    // Opens the page of the context (the default topic for 0 or a context without a page).
    static bool Show(int context = kDefaultTopic);
    // The page that Show opens; empty when the help folder holds neither it nor the default topic.
    static QString PagePath(int context);
    static QString HelpFolder();

    // Replaces the browser (tests); an empty function restores it.
    static void SetOpener(std::function<bool(const QUrl&)> opener);
};
