/*
 * Builds dialog buttons and wires an OK/Cancel pair to the dialog's accept and reject.
 */
#include "controls/DialogButtons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace {
constexpr const char* kOkId = "1";
constexpr const char* kCancelId = "2";
}  // namespace

QPushButton* MakeButton(QWidget* parent, const QString& text, const char* id)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(id));
    // Qt turns autoDefault on for buttons in a dialog; left on, a focused button would take Enter
    // from the default one.
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* MakeOkCancelRow(QDialog* dlg, QPushButton** okOut)
{
    auto* ok = MakeButton(dlg, QStringLiteral("OK"), kOkId);
    ok->setDefault(true);
    auto* cancel = MakeButton(dlg, QStringLiteral("Cancel"), kCancelId);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);
    // The row has no parent yet, so the caller must add it to a layout; the buttons already belong
    // to the dialog.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    if (okOut) *okOut = ok;
    return row;
}
