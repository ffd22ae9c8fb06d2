#include "ByteValueDlg.h"

#include "RvControlIds.h"
#include "UiHost.h"
#include "controls/HexEdit.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QListWidget>
#include <QVBoxLayout>

CByteValueDlg::CByteValueDlg(uint8_t value, QWidget* parent) : QDialog(parent), m_value(value)
{
    setObjectName(QLatin1String(rvid::Mask));
    setWindowTitle(QStringLiteral("Mask"));
    m_bits = new QListWidget(this);
    m_bits->setObjectName(QLatin1String(rvid::MaskBits));
    for (int b = 0; b < 8; ++b) {
        auto* item = new QListWidgetItem(QStringLiteral("Bit .%1").arg(b), m_bits);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
    m_hex = new CHexEdit(this);
    m_hex->setObjectName(QLatin1String(rvid::MaskHex));
    m_hex->setMaxLength(2);
    m_dec = new QLineEdit(this);
    m_dec->setObjectName(QLatin1String(rvid::MaskDec));
    m_dec->setMaxLength(3);
    // The validator lets 256 to 999 through so that they reach OnDecimalEdited, which answers with
    // a message.
    m_dec->setValidator(new QIntValidator(0, 999, m_dec));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Hexadecinal"), m_hex);
    form->addRow(QStringLiteral("Decimal"), m_dec);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bits);
    layout->addLayout(form);
    layout->addWidget(buttons);
    Show(true, true, true);
    connect(m_bits, &QListWidget::itemChanged, this, &CByteValueDlg::OnBitsChanged);
    connect(m_hex, &QLineEdit::textEdited, this, &CByteValueDlg::OnHexEdited);
    connect(m_dec, &QLineEdit::textEdited, this, &CByteValueDlg::OnDecimalEdited);
}

void CByteValueDlg::Show(bool bits, bool hex, bool dec)
{
    // setCheckState emits itemChanged for each bit that changes; without the flag OnBitsChanged
    // would rebuild m_value from a half-filled list.
    m_updating = true;
    if (bits)
        for (int b = 0; b < 8; ++b) m_bits->item(b)->setCheckState(m_value >> b & 1 ? Qt::Checked : Qt::Unchecked);
    // Padded to two digits: the value 10 shows as 0A, with bits 1 and 3 checked and 10 in decimal.
    if (hex) m_hex->setText(QStringLiteral("%1").arg(m_value, 2, 16, QLatin1Char('0')).toUpper());
    if (dec) m_dec->setText(QString::number(m_value));
    m_updating = false;
}

void CByteValueDlg::OnBitsChanged()
{
    if (m_updating) return;
    uint8_t v = 0;
    for (int b = 0; b < 8; ++b)
        if (m_bits->item(b)->checkState() == Qt::Checked) v |= uint8_t(1 << b);
    m_value = v;
    Show(false, true, true);
}

void CByteValueDlg::OnDecimalEdited()
{
    bool ok = false;
    const int n = m_dec->text().toInt(&ok);
    if (!ok) return;
    if (n > 255) {
        // Out of range: said, then the field shows the value it had.
        CUiHost::Box(m_host ? m_host : theHost, QStringLiteral("Please enter an integer between %1 and %2.").arg(0).arg(255),
                     QStringLiteral("Dravist"), HB_OK | HB_ICONWARNING);
        Show(false, false, true);
        return;
    }
    m_value = uint8_t(n);
    Show(true, true, false);
}

void CByteValueDlg::OnHexEdited()
{
    bool ok = false;
    const unsigned n = m_hex->text().toUInt(&ok, 16);
    m_value = ok ? uint8_t(n) : 0;
    Show(true, false, true);
}
