/*
 * Finds the help page of a context and shows it. Show takes the file from PagePath and passes it
 * to the first that applies: the opener set with SetOpener, standard error in non-interactive
 * mode, or the desktop.
 */
#include "HelpLauncher.h"

#include "UiHost.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace {
// Returned by reference so that SetOpener can replace the function; the local static is
// constructed at the first call.
std::function<bool(const QUrl&)>& Opener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}
} // namespace

QString CHelpLauncher::HelpFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help"));
}

QString CHelpLauncher::PagePath(int context)
{
    const QDir dir(HelpFolder());
    // Context 17 looks for "17.html"; zero, negative numbers and missing pages fall through to the
    // index.
    if (context > 0) {
        const QString page = dir.filePath(QString::number(context) + QStringLiteral(".html"));
        if (QFileInfo::exists(page)) return page;
    }
    const QString index = dir.filePath(QStringLiteral("index.html"));
    return QFileInfo::exists(index) ? index : QString();
}

bool CHelpLauncher::Show(int context)
{
    const QString page = PagePath(context);
    if (page.isEmpty()) return false;
    const QUrl url = QUrl::fromLocalFile(page);
    if (Opener()) return Opener()(url);
    if (CUiHost::NonInteractive()) {
        std::fprintf(stderr, "help: %s\n", url.toString().toUtf8().constData());
        return true;
    }
    // Opens through the desktop's handler (xdg-open with an argument vector), never a shell.
    return QDesktopServices::openUrl(url);
}

void CHelpLauncher::SetOpener(std::function<bool(const QUrl&)> opener)
{
    Opener() = std::move(opener);
}
