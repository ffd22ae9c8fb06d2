#include "PpageRvSoft.h"

#include "RvControlIds.h"
#include "controls/ReadOnlyEdit.h"
#include "discovery/Rv05FoundInfo.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
// The position links this table, kLabels, m_fields and the texts in Prepare, so a new entry must
// go into all of them at the same index, and the literal counts must follow.
const char* const kIds[] = {rvid::Firmware, rvid::Bios, rvid::AppName, rvid::AppVersion,
                            rvid::AppId, rvid::CreationDate, rvid::AppSize};
const char* const kLabels[] = {"Firmware", "Bios", "Name", "Version", "Id", "Creation date", "Size"};
} // namespace

CPpageRvSoft::CPpageRvSoft(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::SoftPage));
    auto* form = new QFormLayout(this);
    for (int i = 0; i < 7; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setObjectName(QLatin1String(kIds[i]));
        m_fields[i]->setReadOnly(true);
        form->addRow(QLatin1String(kLabels[i]), m_fields[i]);
    }
    m_mode = new CReadOnlyEdit(this);
    m_mode->setObjectName(QLatin1String(rvid::Mode));
    m_state = new CReadOnlyEdit(this);
    m_state->setObjectName(QLatin1String(rvid::State));
    form->addRow(QStringLiteral("Mode"), m_mode);
    form->addRow(QStringLiteral("State"), m_state);
    m_notRead = MakeNotReadNote();
    form->addRow(m_notRead);
}

void CPpageRvSoft::Prepare(const CRv05FoundInfo* r)
{
    const bool read = r && r->WasRead(CRv05FoundInfo::ReadSystem);
    ShowNotRead(m_notRead, r && !read ? QStringLiteral("the software information") : QString());
    if (!read) {
        // Neither "NORMAL" nor "STOPPED": nobody asked the converter.
        for (QLineEdit* f : m_fields) f->clear();
        m_mode->clear();
        m_state->clear();
        return;
    }
    const char* texts[] = {r->m_firmwareVersion, r->m_biosVersion, r->m_appName, r->m_appVersion, r->m_appId,
                           r->m_createDate};
    for (int i = 0; i < 6; ++i) m_fields[i]->setText(QString::fromLatin1(texts[i]));
    m_fields[6]->setText(QString::number(r->m_appSize));
    m_mode->setText(r->m_modeFlag ? QStringLiteral("DEVELOPMENT") : QStringLiteral("NORMAL"));
    m_mode->SetBkColour(r->m_modeFlag ? kRed : kGreen);
    m_mode->SetTextColour(0);
    m_state->setText(r->m_running ? QStringLiteral("RUNNING") : QStringLiteral("STOPPED"));
    m_state->SetBkColour(r->m_running ? kGreen : kRed);
    m_state->SetTextColour(0);
}
