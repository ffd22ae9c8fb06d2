// Stand-ins for the RV05 windows while this build has none: each says so in the log and answers
// as not shown. The RV05 wizards and property sheet replace this file.
#include "ui/rv05/Rv05Sheet.h"
#include "ui/rv05/Rv05Wizards.h"

#include "app/CtrlInfoLog.h"

namespace {
constexpr int kLogError = 6;

int Unavailable(const char* what)
{
    if (theInfoLog) theInfoLog->AddTextF(kLogError, "The %s is not available in this build", what);
    return -1;
}
}  // namespace

int RunRv05ResetWizard(QWidget*)
{
    return Unavailable("RV05 reset wizard");
}

int RunRv05BiosWizard(QWidget*)
{
    return Unavailable("RV05 BIOS wizard");
}

int OpenRv05Properties(QWidget*, CRv05FoundInfo&)
{
    return Unavailable("RV05 property sheet");
}
