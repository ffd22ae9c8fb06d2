#pragma once
// The small wait window without a title: one coloured line, at first "Closing searching procedure...".
// The main window keeps one; the event log also shows it, with another text, as its wait note.
#include <QDialog>

class CColorStatic;

class CCloseSearchDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CCloseSearchDlg(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const;
    // Same centre as `over`, the note's own size.
    void CentreOver(const QWidget* over);

protected:
    void showEvent(QShowEvent* event) override;

private:
    CColorStatic* m_text;
};
