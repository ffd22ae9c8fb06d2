/*
 * Builds a static notice that sets the highest configuration version known here beside the version
 * read from the block. Everything happens in the constructor: the block is read once for its
 * version text and the pointer is not kept.
 */
#include "TabPageErrConf.h"

#include "RvControlIds.h"
#include "controls/ColorStatic.h"
#include "rv05/RvUserConfig.h"

#include <QGridLayout>
#include <QLabel>

CTabPageErrConf::CTabPageErrConf(const uint8_t* block, QWidget* parent) : CTabPageSSL(parent)
{
    auto* title = new CColorStatic(QStringLiteral("Incompatible configuration"), this);
    title->UseBoldFont();
    // Fixed text that does not follow any constant, so it has to be raised by hand together with
    // the supported configuration version.
    auto* known = new QLabel(QStringLiteral("01.02"), this);
    known->setObjectName(QLatin1String(rvid::ConfigKnown));
    auto* actual = new QLabel(QString::fromStdString(CRvUserConfig::VersionText(block)), this);
    actual->setObjectName(QLatin1String(rvid::ConfigActual));
    auto* advice = new CColorStatic(QStringLiteral("Use newer version of Dravist !"), this);
    advice->UseBoldFont();
    auto* grid = new QGridLayout(this);
    grid->addWidget(title, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Maximal known version of configuration:"), this), 1, 0);
    grid->addWidget(known, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Actual version of configuration: "), this), 2, 0);
    grid->addWidget(actual, 2, 1);
    grid->addWidget(advice, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);
}
