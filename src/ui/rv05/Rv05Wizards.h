#pragma once
// Starting the RV05 reset and BIOS wizards: from the main window's tools, or as the program's
// only window (dravist --rv05-reset, dravist --rv05-bios).
#include <string>

class QWidget;

// Logs the wizard's start line and runs it modally; answers the operation's result (-1 when it
// was not performed).
int RunRv05Wizard(QWidget* parent, int mode);
// The mode asked for on the command line: 0 for --rv05-reset, 1 for --rv05-bios, -1 for neither.
int Rv05WizardModeFromArgs(int argc, char** argv);
// The wizard with the program's services and log but without the main window.
int RunRv05WizardAlone(int mode);
// The two wizards as the main window's "T&ools >>" menu starts them.
int RunRv05ResetWizard(QWidget* parent);
int RunRv05BiosWizard(QWidget* parent);
