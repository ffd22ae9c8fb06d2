#pragma once
// The program's help: HTML pages in the "help" folder beside the executable, one page per help
// context ("<context>.html"), "index.html" as the default topic; shown by the desktop's opener
// (xdg-open). When there is no page, or no program could show it, a message says so and names
// the page: a Help button or F1 never does nothing.
#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

class CHelpLauncher
{
public:
    static constexpr int kDefaultTopic = 0;
    static constexpr const char* kOpener = "xdg-open";

    // Opens the page of the context (the default topic for 0 or a context without a page). False
    // when there is no page or the opener cannot start; an opener that fails later says so then.
    static bool Show(int context = kDefaultTopic);
    // The page that Show opens; empty when the help folder holds neither it nor the default topic.
    static QString PagePath(int context);
    static QString HelpFolder();

    // F1 anywhere in the window runs show (the help of the window or of its current page).
    static void BindHelpKey(QWidget* window, std::function<void()> show);

    // Replaces the opener (tests); an empty function restores it.
    static void SetOpener(std::function<bool(const QUrl&)> opener);
};
