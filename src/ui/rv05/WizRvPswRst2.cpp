#include "WizRvPswRst2.h"

#include "RvWizardIds.h"
#include "app/CtrlInfoLog.h"
#include "controls/ColorStatic.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// Alt+Y ticks the box.
const char kDoneCaption[] = "&Yes, I have done previous steps";
const char kDoneNextCaption[] = "&Yes, I have done previous steps, to continue click Next";

// The jumper JP1 across its two pins.
QPixmap JumperPicture()
{
    QPixmap pm(160, 60);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.drawRect(10, 10, 140, 40);
    p.setBrush(Qt::darkGray);
    p.drawEllipse(QPoint(65, 30), 6, 6);
    p.drawEllipse(QPoint(95, 30), 6, 6);
    p.setBrush(QColor(0, 0, 160));
    // Drawn after the pins because it lies over both: it spans x 55 to 105, and they reach from 59
    // to 101.
    p.drawRoundedRect(55, 22, 50, 16, 4, 4);
    p.drawText(12, 24, QStringLiteral("JP1"));
    return pm;
}

} // namespace

CWizRvPswRst2::CWizRvPswRst2(QWidget* parent) : QWizardPage(parent)
{
    setTitle(tr("Preparatory steps"));
    setSubTitle(tr("Is RV05 prepared and your computer plugged to USB port?"));
    auto* v = new QVBoxLayout(this);
    auto* heading = new CColorStatic(tr("Follow exactly this steps:"), this);
    heading->SetTextColour(LogRGB(100, 0, 50));
    heading->UseBoldFont();
    v->addWidget(heading);
    v->addWidget(new QLabel(tr("1) Switch device off (e.g. unplug power cable)"), this));
    v->addWidget(new QLabel(tr("2) Cross connect JP1 by suitable  jumper according to picture\n    (it must be connected at least "
                               "in time switching on)"),
                            this));
    auto* picture = new QLabel(this);
    picture->setPixmap(JumperPicture());
    v->addWidget(picture);
    v->addWidget(new QLabel(tr("3) Connect your PC by USB cable with RV05 module"), this));
    v->addWidget(new QLabel(tr("4) Switch device on (plug in back power cable)"), this));
    v->addWidget(new QLabel(tr("5) If needed, install FTDI USB driver form accompanying CD"), this));
    m_done = new QCheckBox(tr(kDoneCaption), this);
    m_done->setObjectName(QLatin1String(rvwiz::kDoneCheck));
    v->addWidget(m_done);
    // clicked does not fire for the setChecked call in initializePage, so a reset cannot count as
    // a confirmation.
    connect(m_done, &QCheckBox::clicked, this, [this] {
        m_done->setText(tr(kDoneNextCaption));
        // Must be set before the signal, since the wizard calls isComplete in answer to it.
        m_nextEnabled = true;
        emit completeChanged();
    });
}

// QWizard calls this when the page is reached through Next, so the steps have to be confirmed anew
// for each pass.
void CWizRvPswRst2::initializePage()
{
    m_done->setChecked(false);
    m_done->setText(tr(kDoneCaption));
    m_nextEnabled = false;
    emit completeChanged();
}
