// The four-part address entry: complete only with all four fields, the dotted form, the value with
// the first field highest, texts that are not four numbers of 0 to 255 refused; and every address
// control of the windows typed into key by key, as a user's hands do.
#include "GuiTest.h"
#include "MainWindowKit.h"

#include "PpageKxNet.h"
#include "SerialNumDlg.h"
#include "controls/IpAddressCtrl.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/PpageRvNet.h"
#include "rv05/RvAddressEdit.h"
#include "rv05/TabPageIpProt.h"
#include "rv05/RvControlIds.h"

#include <QLineEdit>
#include <QtTest/QTest>

namespace {

TEST(IpAddressCtrl, FieldsTextsAndValues)
{
    struct Case
    {
        QStringList fields;
        bool complete;
        const char* dotted;
        uint32_t value;
    };
    const Case cases[] = {
        {{"127", "0", "0", "10"}, true, "127.0.0.10", 0x7F00000Au},
        {{"255", "255", "255", "255"}, true, "255.255.255.255", 0xFFFFFFFFu},
        {{"0", "0", "0", "0"}, true, "0.0.0.0", 0},
        {{"192", "168", "", "1"}, false, "", 0},
        {{"", "", "", ""}, false, "", 0},
    };
    CIpAddressCtrl ctrl;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields.join(QLatin1Char('|')).toStdString());
        for (int i = 0; i < 4; ++i) ctrl.Field(i)->setText(c.fields[i]);
        EXPECT_EQ(ctrl.IsComplete(), c.complete);
        QString text;
        EXPECT_EQ(ctrl.GetAddress(text), c.complete);
        EXPECT_EQ(text, QLatin1String(c.dotted));
        uint32_t value = 1;
        EXPECT_EQ(ctrl.GetAddress(value), c.complete);
        EXPECT_EQ(value, c.value);
    }
}

TEST(IpAddressCtrl, SetAddressRefusesWhatIsNotAnAddress)
{
    CIpAddressCtrl ctrl;
    ASSERT_TRUE(ctrl.SetAddress(QStringLiteral("10.1.2.3")));
    for (const char* bad : {"10.1.2", "10.1.2.3.4", "256.1.1.1", "a.b.c.d", "", "1..2.3", "-1.2.3.4"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ctrl.SetAddress(QLatin1String(bad)));
        QString text;
        ctrl.GetAddress(text);
        EXPECT_EQ(text, QStringLiteral("10.1.2.3"));  // unchanged
    }
    ctrl.SetAddress(0xC0A80001u);
    QString text;
    EXPECT_TRUE(ctrl.GetAddress(text));
    EXPECT_EQ(text, QStringLiteral("192.168.0.1"));
    ctrl.ClearAddress();
    EXPECT_FALSE(ctrl.IsComplete());
    // Typed: a field takes no more than 255, and a dot moves on to the next field.
    QTest::keyClicks(ctrl.Field(0), QStringLiteral("300"));
    EXPECT_EQ(ctrl.Field(0)->text(), QStringLiteral("30"));
    ctrl.ClearAddress();
    QTest::keyClicks(ctrl.Field(0), QStringLiteral("10"));
    QTest::keyClick(ctrl.Field(0), Qt::Key_Period, Qt::NoModifier);
    EXPECT_EQ(ctrl.Field(0)->text(), QStringLiteral("10"));
}

// Types `keys` one key at a time into whatever has the focus in the control's window, starting in
// the control as a Tab would enter it, and answers the control's dotted text.
QString TypeInto(QWidget* control, const QString& keys)
{
    QWidget* first = control->focusProxy() ? control->focusProxy() : control;
    first->setFocus(Qt::TabFocusReason);
    if (auto* e = qobject_cast<QLineEdit*>(first)) e->selectAll();
    for (const QChar ch : keys) {
        QWidget* focus = control->window()->focusWidget();
        if (!focus) return QStringLiteral("<no focus>");
        QTest::keyClicks(focus, QString(ch));
    }
    if (auto* ip = qobject_cast<CIpAddressCtrl*>(control)) {
        QString t;
        ip->GetAddress(t);
        return t;
    }
    return qobject_cast<QLineEdit*>(control)->text();
}

void SetText(QWidget* control, const QString& text)
{
    if (auto* ip = qobject_cast<CIpAddressCtrl*>(control)) {
        if (text.isEmpty()) ip->ClearAddress();
        else ip->SetAddress(text);
    } else {
        qobject_cast<QLineEdit*>(control)->setText(text);
    }
}

// Every address control of a window gets every sequence, over an old address and over none.
void TypeEveryControl(QWidget* window)
{
    struct Case
    {
        const char* keys;
        const char* expected;
        bool fieldsOnly;  // the four-field control moves on by itself; a plain edit does not
    };
    const Case cases[] = {
        {"127.0.0.13", "127.0.0.13", false},
        {"10.1.2.3", "10.1.2.3", false},
        {"192.168.100.200", "192.168.100.200", false},
        {"255.255.255.0", "255.255.255.0", false},
        {"1921681.1", "192.168.1.1", true},
        {"100200.3.4", "100.200.3.4", true},
    };
    window->show();
    QList<QWidget*> controls;
    for (auto* c : window->findChildren<CIpAddressCtrl*>()) controls << c;
    for (auto* c : window->findChildren<CRvAddressEdit*>()) controls << c;
    ASSERT_FALSE(controls.isEmpty()) << window->metaObject()->className();
    for (QWidget* control : controls) {
        ASSERT_TRUE(control->isEnabled()) << control->objectName().toStdString();
        const bool fields = qobject_cast<CIpAddressCtrl*>(control) != nullptr;
        for (const char* before : {"255.255.255.255", "", "1.22.133.4"}) {
            for (const auto& c : cases) {
                if (c.fieldsOnly && !fields) continue;
                SCOPED_TRACE(std::string(window->metaObject()->className()) + " " + control->objectName().toStdString() +
                             " over '" + before + "' typed " + c.keys);
                SetText(control, QLatin1String(before));
                EXPECT_EQ(TypeInto(control, QLatin1String(c.keys)).toStdString(), c.expected);
            }
        }
    }
    window->hide();
}

TEST(IpAddressCtrl, TypedKeysGiveTheAddressInEveryWindow)
{
    {
        QWidget plain;
        new CIpAddressCtrl(&plain);
        TypeEveryControl(&plain);
    }
    {
        mainwin::Services services;
        mainwin::TestHost host;
        CDravistDlg dlg;
        host.SetMainWindow(&dlg);
        mainwin::C<QCheckBox>(&dlg, dlgid::kManualIp)->click();
        TypeEveryControl(&dlg);
    }
    {
        CPpageKxNet page;
        TypeEveryControl(&page);
    }
    {
        CSerialNumDlg dlg;
        dlg.Setup(3, "127.0.0.1");
        TypeEveryControl(&dlg);
        dlg.reject();
    }
    {
        CRv05FoundInfo r;
        r.m_read = CRv05FoundInfo::ReadNetwork;  // as read: the address controls open for the static mode
        CPpageRvNet page;
        page.Prepare(&r, true);
        TypeEveryControl(&page);
    }
    {
        CTabPageIpProt tab;
        const uint8_t data[28] = {};
        tab.Load(data);
        for (int i = 1; i <= 4; ++i) guitest::Control<QCheckBox>(&tab, qPrintable(QString::fromLatin1(rvid::FilterUse).arg(i)))->click();
        TypeEveryControl(&tab);
    }
}

}  // namespace
