/*
 * Steps the main window through a demo from a 100 ms timer, in four states: wait for the archive
 * and enough found adapters, run the actions, let the log settle, done. Step does one check per
 * tick and returns, so the window's event loop keeps running in between. With no actions to run,
 * or no adapter found in time, it goes straight from waiting to settling.
 */
#include "DemoDriver.h"

#include "ControlIds.h"
#include "DravistDlg.h"
#include "frontend/UpgradeSettings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QPixmap>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>

CDemoDriver::CDemoDriver(CDravistDlg& dlg, int actions, const QString& screenshot)
    : QObject(&dlg), m_dlg(dlg), m_actions(actions), m_screenshot(screenshot), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &CDemoDriver::Step);
    m_timer->start(kStepMs);
}

CDemoDriver* CDemoDriver::FromEnvironment(CDravistDlg& dlg)
{
    const QString shot = qEnvironmentVariable("DRAVIST_SCREENSHOT");
    bool ok = false;
    int actions = qEnvironmentVariableIntValue("DRAVIST_DEMO_ACTIONS", &ok);
    // A missing, unreadable or negative count means no actions, so a screenshot alone still gives
    // a driver.
    if (!ok || actions < 0) actions = 0;
    if (shot.isEmpty() && actions == 0) return nullptr;
    return new CDemoDriver(dlg, actions, shot);
}

void CDemoDriver::Step()
{
    m_elapsed += kStepMs;
    switch (m_state) {
    case WaitFound: {
        auto* found = m_dlg.findChild<QListView*>(QLatin1String(dlgid::kFoundList));
        const int rows = found ? found->model()->rowCount() : 0;
        const bool loaded = m_dlg.AdapterType() != CDravistDlg::TypeNone;
        // Besides the loaded archive, 3 actions need 3 rows and no actions need 1; after 20000 ms,
        // 200 ticks, it goes on with whatever has been found.
        if (!(loaded && rows >= (m_actions > 0 ? m_actions : 1)) && m_elapsed < kFindLimitMs) return;
        if (m_actions > 0 && rows > 0) {
            AddAndRun();
            m_state = Running;
        } else {
            m_state = Settling;
            m_elapsed = 0;
        }
        return;
    }
    case Running:
        if (m_dlg.IsUpgradeRunning()) return;
        Report();
        m_state = Settling;
        m_elapsed = 0;
        return;
    case Settling:
        // Until the log shows its last lines (it applies one per tick).
        if (m_dlg.Log() && m_dlg.Log()->QueuedCount() > 0 && m_elapsed < kFindLimitMs) return;
        // At least five ticks, as m_elapsed was set to 0 on entering this state.
        if (m_elapsed < 500) return;
        Finish();
        m_state = Done;
        return;
    case Done: return;
    }
}

void CDemoDriver::AddAndRun()
{
    auto* devices = m_dlg.findChild<QComboBox*>(QLatin1String(dlgid::kDevice));
    if (devices && devices->currentIndex() < 0 && devices->count() > 0) {
        devices->setCurrentIndex(0);
        // setCurrentIndex does not send the activated signal the window listens for, so its
        // handler is called by hand.
        m_dlg.DeviceChanged();
    }
    // The demo's archive loads its BIOS only when the adapter's system is older: "Upgrade bios" off.
    m_dlg.GlobalSettings().SetBiosOptions(false, true);
    auto* found = m_dlg.findChild<QListView*>(QLatin1String(dlgid::kFoundList));
    auto* add = m_dlg.findChild<QAbstractButton*>(QLatin1String(dlgid::kAdd));
    const int rows = found->model()->rowCount();
    for (int r = 0; r < m_actions && r < rows; ++r) {
        // Rows are taken from the last one up: with 5 rows and 2 actions, rows 4 and 3.
        // ClearAndSelect leaves one row selected, so each click acts on one adapter.
        found->selectionModel()->select(found->model()->index(rows - 1 - r, 0), QItemSelectionModel::ClearAndSelect);
        add->click();
    }
    m_dlg.findChild<QAbstractButton*>(QLatin1String(dlgid::kUpgrade))->click();
}

void CDemoDriver::Report()
{
    auto* actions = m_dlg.findChild<QTreeView*>(QLatin1String(dlgid::kActionsList));
    for (int r = 0; r < actions->model()->rowCount(); ++r)
        std::printf("dravist: action %d: %s: %s\n", r + 1,
                    actions->model()->index(r, 0).data().toString().toUtf8().constData(),
                    actions->model()->index(r, 5).data().toString().toUtf8().constData());
    std::fflush(stdout);
}

void CDemoDriver::Finish()
{
    // No screenshot asked for: the window is left open for the user.
    if (m_screenshot.isEmpty()) return;
    const bool saved = m_dlg.grab().save(m_screenshot, "PNG");
    std::printf(saved ? "dravist: screenshot saved in %s\n" : "dravist: the screenshot could not be saved in %s\n",
                m_screenshot.toUtf8().constData());
    std::fflush(stdout);
    // Stopped before Close is clicked, so no further tick comes while the window goes away.
    m_timer->stop();
    m_dlg.findChild<QAbstractButton*>(QLatin1String(dlgid::kClose))->click();
}
