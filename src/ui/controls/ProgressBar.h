#pragma once
// A progress bar with a label inside one pane of a status bar: the label is written into the pane,
// the bar fills the rest of the pane (a share of it) and follows the pane when it moves or resizes.
// Destroying the bar hides it and gives the pane back its earlier text (pane 0: empty).
#include <QPointer>
#include <QProgressBar>

class QLabel;

class CProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    // `pane` is a pane widget of a status bar; the bar becomes a child of that status bar.
    CProgressBar(QLabel* pane, const QString& label, int widthPercent = 100, int maxValue = 100, bool smooth = true,
                 int paneIndex = 0);
    ~CProgressBar() override;

    void SetLabel(const QString& label);
    QString Label() const { return m_label; }
    // Sets the position and shows the bar.
    void SetPos(int pos);
    void StepIt();
    void SetStep(int step) { m_step = step; }
    int PaneIndex() const { return m_paneIndex; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Reposition();

    QPointer<QLabel> m_pane;
    QString m_label;
    QString m_previousText;
    int m_widthPercent;
    int m_paneIndex;
    int m_step = 1;
};
