#include "PpageRvHard.h"

#include "RvControlIds.h"
#include "discovery/Rv05FoundInfo.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

CPpageRvHard::CPpageRvHard(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::HardPage));
    auto make = [this](const char* id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(id));
        e->setReadOnly(true);
        return e;
    };
    m_type = make(rvid::Type);
    m_nic = make(rvid::Nic);
    m_serial = make(rvid::SerialNo);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Type"), m_type);
    form->addRow(QStringLiteral("NIC"), m_nic);
    form->addRow(QStringLiteral("Serial No."), m_serial);
    m_notRead = MakeNotReadNote();
    form->addRow(m_notRead);
}

void CPpageRvHard::Prepare(const CRv05FoundInfo* r)
{
    m_type->setText(r ? QString::fromLatin1(r->m_modelName) : QString());
    m_nic->setText(r ? QString::fromLatin1(r->m_macText) : QString());
    // Type and NIC come with the converter's search answer; the serial number only with its read.
    const bool read = r && r->WasRead(CRv05FoundInfo::ReadSystem);
    m_serial->setText(read ? QString::fromLatin1(r->m_kernelId) : QString());
    ShowNotRead(m_notRead, r && !read ? QStringLiteral("the serial number") : QString());
}
