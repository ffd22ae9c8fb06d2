#pragma once
// A tab control that owns one page per tab: each page keeps the control that last had the focus
// in it, gets it back when its tab returns, and the owner may keep the user on a tab (a page whose
// input is not valid) through the leave check.
#include <QTabWidget>
#include <functional>
#include <vector>

class CTabPageSSL;

class CTabCtrlSSL : public QTabWidget
{
    Q_OBJECT
public:
    explicit CTabCtrlSSL(QWidget* parent = nullptr);
    ~CTabCtrlSSL() override;

    // Appends a tab for the page (which becomes the control's child): its index, or -1 without a page.
    int AddSSLPage(const QString& title, int pageId, CTabPageSSL* page);
    int PageId(int index) const;
    CTabPageSSL* Page(int index) const;
    // Asked before the tab changes with the current index; false keeps the current tab.
    void SetLeaveCheck(std::function<bool(int index)> check) { m_canLeave = std::move(check); }

protected:
    // true: the page's first control takes the focus.
    virtual bool OnInitPage(int index, int pageId);
    virtual void OnActivatePage(int index, int pageId);
    virtual void OnDeactivatePage(int index, int pageId);
    virtual void OnDestroyPage(int index, int pageId);
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnCurrentChanged(int index);
    void RememberFocus(int index, QWidget* focus);

    struct Entry
    {
        CTabPageSSL* page;
        int id;
        QWidget* focus;
    };
    std::vector<Entry> m_pages;
    std::function<bool(int)> m_canLeave;
    int m_current = -1;
    bool m_reverting = false;
};
