// The main window's upgrade run: every action in turn through the interpreter's worker, watched by
// timer 2; the window never waits for the worker.
#include "DravistDlg.h"

#include "ControlIds.h"
#include "models/ActionListModel.h"

#include <QPushButton>
#include <QTimer>

bool CDravistDlg::IsUpgradeRunning() const
{
    return m_run.IsRunning();
}

void CDravistDlg::StartUpgrade()
{
    // While a manifest is read the actions may belong to the archive it replaces.
    if (m_run.IsRunning() || m_archiveLoading) return;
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
    if (m_run.Begin() != 0) OnRunFinished();
}

void CDravistDlg::OnUpgradeTimer()
{
    m_run.Step();
}

void CDravistDlg::OnRunFinished()
{
    m_upgradeTimer->stop();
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
    if (!locked && m_archiveLoading) {
        m_add->setEnabled(false);
        m_upgrade->setEnabled(false);
    }
}
