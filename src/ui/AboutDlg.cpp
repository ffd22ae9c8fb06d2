/*
 * Builds a fixed dialog in its constructor: an icon beside three stacked texts, with an OK button
 * below that closes it. The widgets are children of the dialog and are deleted with it, so no
 * pointers are kept.
 */
#include "AboutDlg.h"

#include "ControlIds.h"
#include "controls/ColorStatic.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(dlgid::kDlgAbout));
    setWindowTitle(QStringLiteral("About KX Varnok Control"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    auto* purpose = new QLabel(QStringLiteral("Upgrading utility for Varnok network modules."), this);
    auto* name = new CColorStatic(NameAndVersion(), this);
    name->setObjectName(QStringLiteral("nameVersion"));
    name->UseBoldFont();
    name->SetTextColour(0x800000);
    name->setMargin(4);
    auto* parts = new QLabel(QStringLiteral("This program contains the IPC@CHIP tool, the Network Enabler Control "
                                            "Interface library and the PComm serial library."),
                             this);
    // Without wrapping, this long sentence would force the dialog far wider than its 380-pixel
    // minimum.
    parts->setWordWrap(true);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QLatin1String(dlgid::kOk));
    // Lets Enter close the dialog as well as a click.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* text = new QVBoxLayout;
    text->addWidget(purpose);
    text->addWidget(name);
    text->addWidget(parts);
    auto* top = new QHBoxLayout;
    // Stretch 0 here and 1 for the text give extra width to the text.
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ok, 0, Qt::AlignRight);
    setMinimumWidth(380);
}

QString CAboutDlg::NameAndVersion()
{
    // The version is joined to the text by the compiler, so DRAVIST_VERSION must be a string
    // literal.
    return QStringLiteral("KX Varnok Control\n v " DRAVIST_VERSION);
}
