#include "TabCtrlSSL.h"

#include "TabPageSSL.h"

#include <QApplication>
#include <QTimer>

CTabCtrlSSL::CTabCtrlSSL(QWidget* parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, &CTabCtrlSSL::OnCurrentChanged);
    // Every tab whole: the control asks for the width of all its tabs instead of hiding some
    // behind scroll arrows.
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    // The focus is followed as it moves: by the time the tab has changed, the old page is hidden
    // and its focus gone.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && !m_reverting) RememberFocus(m_current, now);
    });
}

CTabCtrlSSL::~CTabCtrlSSL()
{
    for (int i = int(m_pages.size()) - 1; i >= 0; --i) OnDestroyPage(i, m_pages[size_t(i)].id);
}

int CTabCtrlSSL::AddSSLPage(const QString& title, int pageId, CTabPageSSL* page)
{
    if (!page) return -1;
    // The entry goes in before addTab: adding the first tab emits currentChanged at once, and
    // OnCurrentChanged looks the page up in m_pages.
    m_pages.push_back({page, pageId, nullptr});
    const int index = addTab(page, title);
    Entry& e = m_pages.back();
    if (OnInitPage(index, pageId)) {
        e.focus = page->nextInFocusChain();
        if (e.focus && !page->isAncestorOf(e.focus)) e.focus = nullptr;
    } else {
        // OnInitPage answered false, so the widget that has the focus now is remembered instead of
        // the page's first control.
        e.focus = QApplication::focusWidget();
    }
    if (index == 0) m_current = 0;
    return index;
}

int CTabCtrlSSL::PageId(int index) const
{
    return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].id : -1;
}

CTabPageSSL* CTabCtrlSSL::Page(int index) const
{
    return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].page : nullptr;
}

bool CTabCtrlSSL::OnInitPage(int, int) { return true; }
void CTabCtrlSSL::OnActivatePage(int, int) {}
void CTabCtrlSSL::OnDeactivatePage(int, int) {}
void CTabCtrlSSL::OnDestroyPage(int, int) {}

void CTabCtrlSSL::RememberFocus(int index, QWidget* f)
{
    if (index < 0 || index >= int(m_pages.size())) return;
    // A widget outside the page, such as the tab bar, does not replace the remembered control.
    if (f && m_pages[size_t(index)].page->isAncestorOf(f)) m_pages[size_t(index)].focus = f;
}

void CTabCtrlSSL::OnCurrentChanged(int index)
{
    if (m_reverting || index == m_current) return;
    const int old = m_current;
    if (old >= 0 && old < int(m_pages.size())) {
        if (m_canLeave && !m_canLeave(old)) {
            // QTabWidget has already switched: go back without a second round of checks.
            m_reverting = true;
            setCurrentIndex(old);
            m_reverting = false;
            return;
        }
        OnDeactivatePage(old, m_pages[size_t(old)].id);
    }
    // Set before setFocus, so that the focus change it causes is recorded for the new page.
    m_current = index;
    if (index < 0 || index >= int(m_pages.size())) return;
    if (QWidget* f = m_pages[size_t(index)].focus) f->setFocus(Qt::TabFocusReason);
    OnActivatePage(index, m_pages[size_t(index)].id);
}

void CTabCtrlSSL::focusInEvent(QFocusEvent* event)
{
    QTabWidget::focusInEvent(event);
    if (m_current >= 0 && m_current < int(m_pages.size()))
        if (QWidget* f = m_pages[size_t(m_current)].focus) f->setFocus(Qt::TabFocusReason);
}
