#pragma once
// Drives the main window for the demo as a user would, by its control ids: once the archive is
// loaded and the adapters are found, adds the first N found adapters to the actions list and runs
// them; then, when asked, saves a picture of the window (Qt's own grab) and closes it.
// Set up by the environment: DRAVIST_DEMO_ACTIONS=N, DRAVIST_SCREENSHOT=FILE.png.
#include <QObject>
#include <QString>

class CDravistDlg;
class QTimer;

class CDemoDriver : public QObject
{
    Q_OBJECT
public:
    static constexpr int kStepMs = 100;
    static constexpr int kFindLimitMs = 20000;

    CDemoDriver(CDravistDlg& dlg, int actions, const QString& screenshot);
    // From the environment; nullptr when neither variable is set.
    static CDemoDriver* FromEnvironment(CDravistDlg& dlg);

private:
    void Step();
    void AddAndRun();
    void Report();
    void Finish();

    enum State { WaitFound, Running, Settling, Done };
    CDravistDlg& m_dlg;
    int m_actions;
    QString m_screenshot;
    State m_state = WaitFound;
    int m_elapsed = 0;
    QTimer* m_timer;
};
