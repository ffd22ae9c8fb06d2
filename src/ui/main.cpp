// dravist: the desktop program.
#include "DemoDriver.h"
#include "DravistApp.h"
#include "DravistDlg.h"
#include "app/CommandLine.h"
#include "rv05/Rv05Wizards.h"
#include "rv05/RvSheetLauncher.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// DRAVIST_READY_FD=<n>: "ready" is written to that descriptor once the window is open, so that a
// script or a test can wait for it instead of guessing.
void NotifyReady()
{
    const char* v = std::getenv("DRAVIST_READY_FD");
    if (!v || !*v) return;
    char* end = nullptr;
    long fd = std::strtol(v, &end, 10);
    if (*end != '\0' || fd < 1 || fd > 1024) return;
    static const char kReady[] = "ready\n";
    ssize_t n = ::write(static_cast<int>(fd), kReady, sizeof kReady - 1);
    (void)n;
    if (fd > 2) ::close(static_cast<int>(fd));
}

const char kUsage[] =
    "usage: dravist [ARCHIVE]                    the main window, loading ARCHIVE (.kxa or .rar)\n"
    "       dravist -t:ARCHIVE -l:FOLDER         builds ARCHIVE from the upgrade folders in FOLDER,\n"
    "                                            without a window (no display needed)\n"
    "       dravist --rv05-sheet ADDRESS [PORT]  the property sheet of the RV05 converter at ADDRESS\n"
    "       dravist --rv05-reset | --rv05-bios   the RV05 serial wizards\n"
    "       dravist --help | --version\n"
    "Settings: $DRAVIST_CONFIG, else $XDG_CONFIG_HOME/dravist/dravist.ini (see dravist.ini(5)).\n";

// --help and --version stand alone; with anything else beside them the command line is an archive
// path as usual.
bool AnswerInfoOption(int argc, char** argv)
{
    if (argc != 2) return false;
    const std::string a = argv[1];
    if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return true;
    }
    if (a == "--version") {
        std::printf("dravist %s\n", DRAVIST_VERSION);
        return true;
    }
    return false;
}

bool HasEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// A platform named by the user (offscreen, vnc...) or a display to open.
bool HasDisplay()
{
    return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
}

// Without a display the offscreen platform's notes (size hints it cannot pass on, a runtime folder
// it made up) mean nothing to the user; errors still show.
void HeadlessMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    if (AnswerInfoOption(argc, argv)) return 0;
    const bool creatorMode = CCommandLine::IsCreatorMode(CCommandLine::Join(argc, argv));
    if (!HasDisplay()) {
        if (!creatorMode) {
            std::fprintf(stderr, "dravist: the window needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                                 "dravist-cli works without one\n");
            return 1;
        }
        // The creator's command-line mode shows its window only in passing: no display is needed,
        // and its messages go to standard error instead of boxes no one could answer.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("DRAVIST_NONINTERACTIVE", "1", 1);
        qInstallMessageHandler(HeadlessMessages);
    }
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dravist"));
    QApplication::setApplicationVersion(QStringLiteral(DRAVIST_VERSION));

    // The RV05 service wizards on their own, until the main window's tools start them.
    if (const int mode = Rv05WizardModeFromArgs(argc, argv); mode >= 0) return RunRv05WizardAlone(mode);
    // The RV05 property sheet on its own, until the main window opens it from its found list.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == CRvSheetLauncher::kOption)
        return CRvSheetLauncher::Run(argv[2], argc == 4 ? argv[3] : "");

    CDravistApp app;
    app.SetWindowOpenedHandler([](CDravistDlg& dlg) {
        CDemoDriver::FromEnvironment(dlg);
        NotifyReady();
    });
    return app.Run(CCommandLine::Join(argc, argv));
}
