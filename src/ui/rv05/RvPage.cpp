#include "RvPage.h"

#include "RvControlIds.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"

#include <QLabel>

QLabel* CRvPage::MakeNotReadNote()
{
    auto* note = new QLabel(this);
    note->setObjectName(QLatin1String(rvid::NotRead));
    note->setWordWrap(true);
    note->hide();
    return note;
}

void CRvPage::ShowNotRead(QLabel* note, const QString& what)
{
    note->setText(what.isEmpty() ? QString() : QStringLiteral("Not read from the converter: %1.").arg(what));
    note->setVisible(!what.isEmpty());
}

void CRvPage::EndSession(CRv05FoundInfo* record, bool changed)
{
    if (!record) return;
    bool attached = false;
    const bool loggedIn = record->IsLoggedIn(&attached);
    // A link that is attached without a login still needs Logout, but is not offered the save.
    if (!loggedIn && !attached) return;
    const bool save = loggedIn && changed &&
                      CUiHost::Box(QString::fromStdString(LoadResString(IDS_SAVE_AND_RESTART)),
                                   QStringLiteral("Dravist"), HB_YESNO | HB_ICONQUESTION) == HB_IDYES;
    CRvWorker::Run(window(), [record, save] {
        CNEUpgTools t;
        if (save) t.SaveAndRestart(record);
        else t.Logout(record);
        return 0;
    });
}
