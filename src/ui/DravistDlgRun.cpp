// The main window's upgrade run: every action in turn through the interpreter's worker, watched by
// timer 2; the window never waits for the worker.
#include "DravistDlg.h"

#include "ControlIds.h"
#include "models/ActionListModel.h"

#include <QPushButton>

namespace {
constexpr const char* kUpgradeText = "&UPGRADE";
constexpr const char* kStopText = "&Stop";
}  // namespace
#include <QTimer>

bool CDravistDlg::IsUpgradeRunning() const
{
    return m_run.IsRunning();
}

void CDravistDlg::StartUpgrade()
{
    // During a run the button reads "&Stop": the run ends after the adapter in progress.
    if (m_run.IsRunning()) {
        m_run.StopAfterCurrent();
        m_upgrade->setEnabled(false);
        m_log->AddLine("The run stops once the adapter in progress is done", kLogPlain);
        return;
    }
    // While a manifest is read the actions may belong to the archive it replaces.
    if (m_archiveLoading) return;
    if (m_actions.Count() == 0) {
        ShowError(6);
        return;
    }
    // A run never overlaps a search. The locator stops at once; a search that ends on its own
    // thread is waited for by the timer, not by sleeping here.
    StopSearch();
    if (IsSearching()) {
        QTimer::singleShot(dlgtimer::kUpgradeMs, this, &CDravistDlg::StartUpgrade);
        return;
    }
    SetRunLocked(true);
    m_upgradeTimer->start();
    m_actionsModel->SetRunning(0, 0);
    const tagCONNTIMEOUTS timeouts = m_timeoutsStore ? m_timeoutsStore->Values() : tagCONNTIMEOUTS{};
    if (m_run.Begin(timeouts) != 0) OnRunFinished();
}

void CDravistDlg::OnUpgradeTimer()
{
    if (m_run.Step()) m_actionsModel->SetRunning(m_run.Current(), m_log->GetFileProgress());
}

void CDravistDlg::OnRunFinished()
{
    m_upgradeTimer->stop();
    m_actionsModel->SetRunning(-1, 0);
    // The bars of the last action would read as work still going.
    m_log->ResetDataProgress();
    m_log->ResetFileProgress();
    SetRunLocked(false);
    if (m_manifestHeld) {
        m_manifestHeld = false;
        TakeManifest(m_heldManifestRc);
    }
}

void CDravistDlg::SetRunLocked(bool locked)
{
    for (QPushButton* b : {m_browse, m_find, m_add, m_upgrade, m_tools, m_help, m_global, m_close})
        b->setEnabled(!locked);
    // "Global upgrade settings" stays off for RV05 archives, as the archive set it.
    if (!locked && m_adapterType == TypeRv05) m_global->setEnabled(false);
    if (!locked && m_adapterType == TypeKx12) m_find->setEnabled(false);
    // "&UPGRADE" stays the one way out of a long run.
    m_upgrade->setText(QLatin1String(locked ? kStopText : kUpgradeText));
    m_upgrade->setEnabled(true);
    if (!locked && m_archiveLoading) {
        m_add->setEnabled(false);
        m_upgrade->setEnabled(false);
    }
}
