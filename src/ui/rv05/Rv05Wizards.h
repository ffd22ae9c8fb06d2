#pragma once
// The RV05 serial service wizards as the main window's "T&ools >>" menu starts them: reset to
// factory defaults ("Reset To Defaults ") and the boot loader's BIOS load ("Bios Upgrade"). Both
// modal; they answer the wizard's result (1 finished, 0 cancelled, -1 not shown).
class QWidget;

int RunRv05ResetWizard(QWidget* parent);
int RunRv05BiosWizard(QWidget* parent);
