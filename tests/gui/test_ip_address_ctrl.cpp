// The four-part address entry: complete only with all four fields, the dotted form, the value with
// the first field highest, texts that are not four numbers of 0 to 255 refused.
#include "GuiTest.h"

#include "controls/IpAddressCtrl.h"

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

}  // namespace
