#pragma once
// What the pages of the RV05 property sheet share: the record they show (not owned), whether they
// let the user leave, their part of OK and Cancel, and their help context.
#include "controls/TabPageSSL.h"

#include <QString>

class CRv05FoundInfo;
class CRvProperties;
class QLabel;

class CRvPage : public CTabPageSSL
{
    Q_OBJECT
public:
    explicit CRvPage(QWidget* parent = nullptr) : CTabPageSSL(parent) {}
    virtual QString Title() const = 0;
    virtual int HelpContext() const = 0;
    // false keeps the user on the page.
    virtual bool OnKillActive() { return true; }
    virtual void OnOK() {}
    virtual void OnCancel() {}
    virtual void OnSetActive() {}

protected:
    // The line that names what of the page was not read from the converter, hidden at first. A field
    // that was not read stays empty: a zero there would pass for the converter's own value.
    QLabel* MakeNotReadNote();
    // Shows "Not read from the converter: <what>." or, with what empty, hides the line.
    static void ShowNotRead(QLabel* note, const QString& what);
    // The end of the page's session with the converter, on a worker: when the user changed settings
    // and agrees, save and restart; otherwise log out. Nothing when no session is open.
    void EndSession(CRv05FoundInfo* record, bool changed);
};
