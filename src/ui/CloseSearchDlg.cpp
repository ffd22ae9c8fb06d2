/*
 * Shows a borderless, non-modal note with one centred line of text, which callers can change and
 * place over another window.
 */
#include "CloseSearchDlg.h"

#include "ControlIds.h"
#include "controls/ColorStatic.h"

#include <QVBoxLayout>
#include <QWidget>

CCloseSearchDlg::CCloseSearchDlg(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QLatin1String(dlgid::kDlgCloseSearch));
    setModal(false);
    m_text = new CColorStatic(QStringLiteral("Closing searching procedure..."), this);
    m_text->setObjectName(QLatin1String(dlgid::kCloseSearchText));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setMinimumWidth(260);
    m_text->setMargin(12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_text);
}

void CCloseSearchDlg::showEvent(QShowEvent* event)
{
    m_text->UseBoldFont();
    m_text->SetTextColour(0x800000);  // dark blue on the button face
    QDialog::showEvent(event);
}

void CCloseSearchDlg::SetText(const QString& text)
{
    m_text->setText(text);
    // The new text may need more or less room, and a window already shown does not shrink to it by
    // itself.
    adjustSize();
}

QString CCloseSearchDlg::Text() const
{
    return m_text->text();
}

void CCloseSearchDlg::CentreOver(const QWidget* over)
{
    if (!over) return;
    // Sized first, since the offset below halves the current width and height: a 260 by 40 note
    // goes 130 left of and 20 above the centre.
    adjustSize();
    const QPoint centre = over->mapToGlobal(over->rect().center());
    move(centre - QPoint(width() / 2, height() / 2));
}
