/*
 * Shows and checks a whole number; a value taken successfully is handed out but still counts as
 * changed until Accept.
 */
#include "RvIntField.h"

#include "UiHost.h"

CRvIntField::CRvIntField(QWidget* parent) : QLineEdit(parent) {}

void CRvIntField::SetValue(long value)
{
    setText(QString::number(value));
    m_shown = text();
}

bool CRvIntField::Take(long lo, long hi, long& value)
{
    bool ok = false;
    const long v = text().trimmed().toLong(&ok);
    if (!ok) {
        CUiHost::Box(QStringLiteral("Please enter an integer."), QStringLiteral("Dravist"), HB_OK | HB_ICONWARNING);
    } else if (v < lo || v > hi) {
        CUiHost::Box(QStringLiteral("Please enter an integer between %1 and %2.").arg(lo).arg(hi),
                     QStringLiteral("Dravist"), HB_OK | HB_ICONWARNING);
        // The conversion succeeded for a number out of range, so the flag is cleared to share the
        // refocus below.
        ok = false;
    }
    if (!ok) {
        setFocus();
        selectAll();
        return false;
    }
    value = v;
    return true;
}
