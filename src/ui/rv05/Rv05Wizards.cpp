#include "Rv05Wizards.h"

#include "RvPaswdReset.h"
#include "RvWizardIds.h"
#include "UiHost.h"
#include "app/CtrlInfoLog.h"
#include "frontend/ProcessServices.h"

#include <cstring>

int RunRv05Wizard(QWidget* parent, int mode)
{
    const bool reset = mode == rvwiz::kModeReset;
    LogLine(kLogPlain, reset ? rvwiz::RES_STARTED_RESET : rvwiz::RES_STARTED_BIOS);
    CRvPaswdReset wizard(reset ? rvwiz::RES_TITLE_RESET : rvwiz::RES_TITLE_BIOS, parent);
    if (wizard.Prepare(mode) != 0) return -1;
    const int shown = wizard.exec();
    return shown == QDialog::Accepted ? wizard.Result() : -1;
}

int RunRv05ResetWizard(QWidget* parent) { return RunRv05Wizard(parent, rvwiz::kModeReset); }
int RunRv05BiosWizard(QWidget* parent) { return RunRv05Wizard(parent, rvwiz::kModeBios); }

int Rv05WizardModeFromArgs(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rv05-reset") == 0) return rvwiz::kModeReset;
        if (std::strcmp(argv[i], "--rv05-bios") == 0) return rvwiz::kModeBios;
    }
    return -1;
}

int RunRv05WizardAlone(int mode)
{
    CProcessServices services;
    if (services.Status() != 0) return -1;
    CCtrlInfoLog log;
    CUiHost host;
    const int rc = RunRv05Wizard(nullptr, mode);
    // An exit status holds eight bits, so a wizard that was not performed, -1, becomes 255, while
    // 0 stays 0.
    return rc & 0xFF;
}
