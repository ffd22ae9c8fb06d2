/*
 * Lays a progress bar over a status bar pane, to the right of a label written into that pane. The
 * pane's text is saved on construction and put back on destruction, and an event filter on the
 * pane keeps the bar in place in between. The bar stays hidden until a position is set. The pane
 * is held by a QPointer, so its earlier destruction turns the later work on it into a no-op.
 */
#include "controls/ProgressBar.h"

#include <QEvent>
#include <QLabel>

CProgressBar::CProgressBar(QLabel* pane, const QString& label, int widthPercent, int maxValue, bool smooth,
                           int paneIndex)
    // A sibling of the pane, not its child: the pane may go first when the status bar is destroyed.
    : QProgressBar(pane->parentWidget() ? pane->parentWidget() : pane),
      m_pane(pane), m_widthPercent(std::clamp(widthPercent, 0, 100)), m_paneIndex(paneIndex)
{
    // This must come before SetLabel, which overwrites the pane's text.
    m_previousText = pane->text();
    setRange(0, maxValue);
    setTextVisible(false);
    if (!smooth) setStyleSheet(QStringLiteral("QProgressBar::chunk { width: 6px; margin: 1px; }"));
    hide();
    pane->installEventFilter(this);
    SetLabel(label);
}

CProgressBar::~CProgressBar()
{
    hide();
    if (m_pane) {
        m_pane->removeEventFilter(this);
        // Pane 0 would show the idle message, which the program does not have.
        m_pane->setText(m_paneIndex == 0 ? QString() : m_previousText);
    }
}

void CProgressBar::SetLabel(const QString& label)
{
    m_label = label;
    if (m_pane) m_pane->setText(label);
    Reposition();
}

void CProgressBar::SetPos(int pos)
{
    // QProgressBar ignores a value outside its range, so clamping makes an overshoot land on the
    // end instead of leaving the bar where it was.
    setValue(std::clamp(pos, minimum(), maximum()));
    if (!isVisible()) {
        Reposition();
        show();
        raise();
    }
}

void CProgressBar::StepIt()
{
    // A fresh bar has a value below its minimum, so the first step lands on the minimum. With a
    // step of 30 and a maximum of 100 the positions run 0, 30, 60, 90 and then 0 again.
    int next = value() < minimum() ? minimum() : value() + m_step;
    if (next > maximum()) next = minimum();  // wraps like the platform's progress control
    SetPos(next);
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pane) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::FontChange:
            Reposition();
            break;
        default:
            break;
        }
    }
    return QProgressBar::eventFilter(watched, event);
}

void CProgressBar::Reposition()
{
    if (!m_pane) return;
    // A bar beside the pane needs the pane's place in their common parent; a bar inside the pane
    // counts from the pane's own corner.
    QRect r = m_pane->parentWidget() == parentWidget() ? m_pane->geometry() : m_pane->rect();
    int left = r.left();
    if (!m_label.isEmpty()) {
        const QFontMetrics fm = m_pane->fontMetrics();
        left += m_pane->contentsMargins().left() + std::max(0, m_pane->indent()) + m_pane->margin() +
                fm.horizontalAdvance(m_label) + 4 * fm.horizontalAdvance(QLatin1Char(' '));
    }
    // For a pane from x 100, 200 wide, with 50 taken by the label and a share of 50 percent, the
    // bar starts at 150 and is 75 wide. A label wider than the pane gives 0, not a negative width.
    const int width = std::max(0, (r.right() + 1 - left) * m_widthPercent / 100);
    const int inset = r.height() / 10;
    setGeometry(left, r.top() + inset, width, std::max(0, r.height() - 2 * inset));
}
