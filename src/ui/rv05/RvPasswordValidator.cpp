#include "ui/rv05/RvPasswordValidator.h"

#include <QLineEdit>

QValidator::State CRvPasswordValidator::validate(QString& input, int&) const
{
    return Bytes(input) <= kMaxBytes ? Acceptable : Invalid;
}

int CRvPasswordValidator::Bytes(const QString& text) { return int(text.toUtf8().size()); }

void CRvPasswordValidator::Apply(QLineEdit* edit)
{
    // The character limit would cut a pasted password instead of refusing it.
    edit->setMaxLength(32767);
    edit->setValidator(new CRvPasswordValidator(edit));
}
