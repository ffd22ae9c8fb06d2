#include "PpageRvSystem.h"

#include "RvControlIds.h"
#include "RvPasswordValidator.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "app/ResStrings.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// These values index m_edits, m_counts and the three tables below, so the order must stay the same
// in all of them.
enum : int { Old = 0, New = 1, Confirm = 2 };
const QString kTitle = QStringLiteral("Dravist");
const QString kCaps = QStringLiteral("CAPS LOCK !!!");
const char* const kEditIds[] = {rvid::OldPassword, rvid::NewPassword, rvid::ConfirmPassword};
const char* const kCountIds[] = {rvid::OldCount, rvid::NewCount, rvid::ConfirmCount};
const char* const kLabels[] = {"Old", "New", "Confirm"};

} // namespace

CPpageRvSystem::CPpageRvSystem(QWidget* parent) : CRvPage(parent)
{
    setObjectName(QLatin1String(rvid::SystemPage));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QLatin1String(rvid::DeviceName));
    m_name->setReadOnly(true);
    auto* group = new QGroupBox(QStringLiteral("Password"), this);
    m_check = new QCheckBox(QStringLiteral("Change password"), group);
    m_check->setObjectName(QLatin1String(rvid::ChangePassword));
    auto* grid = new QGridLayout(group);
    grid->addWidget(m_check, 0, 0, 1, 3);
    for (int i = 0; i < 3; ++i) {
        m_edits[i] = new QLineEdit(group);
        m_edits[i]->setObjectName(QLatin1String(kEditIds[i]));
        m_edits[i]->setEchoMode(QLineEdit::Password);
        CRvPasswordValidator::Apply(m_edits[i]);
        m_edits[i]->setEnabled(false);
        m_counts[i] = new QLabel(QStringLiteral(" "), group);
        m_counts[i]->setObjectName(QLatin1String(kCountIds[i]));
        grid->addWidget(new QLabel(QLatin1String(kLabels[i]), group), i + 1, 0);
        grid->addWidget(m_edits[i], i + 1, 1);
        grid->addWidget(m_counts[i], i + 1, 2);
        connect(m_edits[i], &QLineEdit::textChanged, this, [this, i] { Count(i); });
    }
    m_change = new QPushButton(QStringLiteral("Change"), group);
    m_change->setObjectName(QLatin1String(rvid::Change));
    m_change->setEnabled(false);
    grid->addWidget(m_change, 4, 1);
    m_caps = new QLabel(QStringLiteral(" "), this);
    m_caps->setObjectName(QLatin1String(rvid::CapsLock));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name"), this));
    layout->addWidget(m_name);
    m_notRead = MakeNotReadNote();
    layout->addWidget(m_notRead);
    layout->addWidget(group);
    layout->addWidget(m_caps);
    layout->addStretch();
    connect(m_check, &QCheckBox::toggled, this, &CPpageRvSystem::OnCheck);
    connect(m_change, &QPushButton::clicked, this, &CPpageRvSystem::OnChange);
}

// With a limit of 15, a length of 15 gives \"15 (max)\", while 14 gives \"14\" followed by blanks.
QString CPpageRvSystem::CounterText(int length)
{
    return QStringLiteral("%1 %2").arg(length).arg(length >= kPasswordMax ? QStringLiteral("(max)")
                                                                           : QStringLiteral(" "));
}

void CPpageRvSystem::Prepare(CRv05FoundInfo* record)
{
    m_record = record;
    const bool read = record && record->WasRead(CRv05FoundInfo::ReadSystem);
    m_name->setText(read ? QString::fromLatin1(record->m_name) : record ? QString() : QStringLiteral("RV05 ???"));
    ShowNotRead(m_notRead, record && !read ? QStringLiteral("the name") : QString());
}

void CPpageRvSystem::Count(int which)
{
    // In bytes: what the converter keeps.
    m_counts[which]->setText(CounterText(CRvPasswordValidator::Bytes(m_edits[which]->text())));
}

void CPpageRvSystem::keyPressEvent(QKeyEvent* event)
{
    // The toolkit tells no lock state: each press of the key turns the note.
    if (event->key() == Qt::Key_CapsLock) {
        m_capsLock = !m_capsLock;
        m_caps->setText(m_capsLock ? kCaps : QStringLiteral(" "));
    }
    // The event still goes to the base class, so the page's ordinary key handling is kept.
    CRvPage::keyPressEvent(event);
}

void CPpageRvSystem::OnCheck(bool on)
{
    for (QLineEdit* e : m_edits) e->setEnabled(on);
    m_change->setEnabled(on);
    if (on) m_edits[Old]->setFocus();
}

void CPpageRvSystem::OnChange()
{
    if (!m_record) return;
    if (m_edits[New]->text() != m_edits[Confirm]->text()) {
        CUiHost::Box(QStringLiteral("Confirm password differ from new password"), kTitle, HB_OK | HB_ICONERROR);
        m_edits[Confirm]->clear();
        m_edits[Confirm]->setFocus();
        return;
    }
    QByteArray oldPw = m_edits[Old]->text().toUtf8(), newPw = m_edits[New]->text().toUtf8();
    CRv05FoundInfo* record = m_record;
    // The session the sheet holds answers any login: the old password is proven by a login of its own.
    auto probe = std::make_unique<CRv05FoundInfo>(*record);
    probe->SetConnection(0, -1);
    CRv05FoundInfo* p = probe.get();
    int r = CRvWorker::Run(window(), [record, p, &oldPw] {
        CNEUpgTools t;
        if (t.Login(p, oldPw.constData()) != 0) return -1;
        t.Logout(p);
        return t.Login(record, oldPw.constData());
    });
    oldPw.fill('\0');
    if (r != 0) {
        newPw.fill('\0');
        CUiHost::Box(QStringLiteral("User not logged. Old password is not correct"), kTitle, HB_OK | HB_ICONERROR);
        m_edits[Old]->clear();
        m_edits[Old]->setFocus();
        return;
    }
    r = CRvWorker::Run(window(), [record, &newPw] { return CNEUpgTools().SetPassword(record, newPw.constData()); });
    newPw.fill('\0');
    if (r == 0) {
        ++m_changes;
        m_record->m_changed = 1;
        CUiHost::Box(QStringLiteral("New password was written succesfuly"), kTitle, HB_OK | HB_ICONINFORMATION);
    } else {
        CUiHost::Box(QStringLiteral("Password change failed"), kTitle, HB_OK | HB_ICONERROR);
    }
}

// Ends the session only if a password was changed and the record is still logged in. The count
// goes back to 0 on both paths, so a second OK without a new change does not end the session
// again.
void CPpageRvSystem::OnOK()
{
    if (!m_record || m_changes == 0 || !m_record->IsLoggedIn()) {
        m_changes = 0;
        return;
    }
    EndSession(m_record, true);
    m_changes = 0;
}
