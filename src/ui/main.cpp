// dravist: the desktop program.
#include "DemoDriver.h"
#include "DravistApp.h"
#include "DravistDlg.h"
#include "app/CommandLine.h"
#include "rv05/Rv05Wizards.h"
#include "rv05/RvSheetLauncher.h"

#include <QApplication>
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

} // namespace

int main(int argc, char** argv)
{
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
