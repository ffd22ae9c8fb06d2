#include "HelpLauncher.h"

#include "UiHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QShortcut>
#include <QWidget>
#include <cstdio>

namespace {
std::function<bool(const QUrl&)>& Opener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

const QString kTitle = QStringLiteral("Dravist");

void SayNotShown(const QString& page, const QString& why)
{
    CUiHost::Box(QStringLiteral("The help page %1 cannot be shown: %2.").arg(page, why), kTitle, HB_OK | HB_ICONERROR);
}

// The opener runs on its own; its end is heard from the event loop, never waited for. Without a
// parent: an opener that still shows the page when the program ends is left running (a QProcess
// that is destroyed kills its program).
bool StartOpener(const QUrl& url)
{
    const QString page = url.toLocalFile();
    auto* process = new QProcess;
    process->setProgram(QString::fromLatin1(CHelpLauncher::kOpener));
    process->setArguments({url.toString()});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, page](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            SayNotShown(page, QStringLiteral("no program on this desktop can show a help page (%1 answered %2)")
                                  .arg(QString::fromLatin1(CHelpLauncher::kOpener))
                                  .arg(code));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, page](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        SayNotShown(page, QStringLiteral("no program on this desktop can show a help page (%1 cannot start)")
                              .arg(QString::fromLatin1(CHelpLauncher::kOpener)));
    });
    process->start();
    return true;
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
    if (page.isEmpty()) {
        const QString wanted = QDir(HelpFolder()).filePath(
            context > 0 ? QString::number(context) + QStringLiteral(".html") : QStringLiteral("index.html"));
        SayNotShown(wanted, QStringLiteral("the file is missing"));
        return false;
    }
    const QUrl url = QUrl::fromLocalFile(page);
    if (Opener()) {
        if (Opener()(url)) return true;
        SayNotShown(page, QStringLiteral("no program on this desktop can show a help page"));
        return false;
    }
    if (CUiHost::NonInteractive()) {
        std::fprintf(stderr, "help: %s\n", url.toString().toUtf8().constData());
        return true;
    }
    // An argument vector, never a shell.
    return StartOpener(url);
}

void CHelpLauncher::BindHelpKey(QWidget* window, std::function<void()> show)
{
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setObjectName(QStringLiteral("helpKey"));
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, std::move(show));
}

void CHelpLauncher::SetOpener(std::function<bool(const QUrl&)> opener)
{
    Opener() = std::move(opener);
}
