#include "PktTemplatesDlg.h"

#include "ByteValueDlg.h"
#include "HelpLauncher.h"
#include "RvControlIds.h"
#include "controls/ColorStatic.h"
#include "controls/QuickList.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr int kFirstColumnWidth = 60, kByteColumnWidth = 30;
// These arrays and kModeBits are indexed by the list number, so they must keep the order Requests,
// Responses, Ignored.
const char* const kListIds[] = {rvid::RequestList, rvid::ResponseList, rvid::IgnoredList};
const char* const kGroupIds[] = {rvid::RequestGroup, rvid::ResponseGroup, rvid::IgnoredGroup};
const char* const kGroupTitles[] = {"Events - Requests", "Events - Responses", "Packet Filter - Ignored packets"};
const int kModeBits[] = {CPktTemplatesDlg::ModeRequests, CPktTemplatesDlg::ModeResponses,
                         CPktTemplatesDlg::ModeIgnored};

} // namespace

CPktTemplatesDlg::CPktTemplatesDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QLatin1String(rvid::Templates));
    setWindowTitle(QStringLiteral("Packet templates"));
    auto* layout = new QVBoxLayout(this);
    QStringList headers{QStringLiteral("No.")};
    QList<int> widths{kFirstColumnWidth};
    for (int c = 1; c <= CRvTemplate::kPositions; ++c) {
        headers << QStringLiteral("%1.").arg(c);
        widths << kByteColumnWidth;
    }
    for (int l = 0; l < Lists; ++l) {
        auto* group = new QGroupBox(QLatin1String(kGroupTitles[l]), this);
        group->setObjectName(QLatin1String(kGroupIds[l]));
        auto* list = new CQuickList(group);
        list->setObjectName(QLatin1String(kListIds[l]));
        list->SetCellInfo([this, l](tagQUICKCELL& c) { CellInfo(l, c); });
        // Column 0 holds the check box and the number: never edited.
        list->SetBeginEdit([](int, int column) { return column > 0; });
        list->SetEndEdit([this, l](int row, int column, const QString& text, bool cancelled) {
            if (!cancelled) EndEdit(l, row, column, text);
        });
        list->SetClick([this, l](int row, int, bool onCheck) {
            if (onCheck) CheckClicked(l, row);
        });
        list->SetRightClick([this, l](int row, int column, bool) { EditMask(l, row, column); });
        list->SetGrid(int(CRvTemplate::kCount), headers, widths);
        list->SetActiveColumn(1);
        auto* warning = new QLabel(group);
        warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
        warning->hide();
        auto* row = new QHBoxLayout(group);
        row->addWidget(warning, 0, Qt::AlignTop);
        row->addWidget(list);
        layout->addWidget(group);
        m_lists[size_t(l)] = list;
        m_groups[size_t(l)] = group;
        m_warnings[size_t(l)] = warning;
    }
    auto* legend = new CColorStatic(
        QStringLiteral("X = ignore byte         U = unused        ST = response state byte (right click to edit mask)"),
        this);
    legend->UseBoldFont();
    layout->addWidget(legend);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* help = buttons->addButton(QStringLiteral("&Help"), QDialogButtonBox::HelpRole);
    help->setObjectName(QLatin1String(rvid::Help));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [] { CHelpLauncher::Show(kHelpContext); });
    CHelpLauncher::BindHelpKey(this, [] { CHelpLauncher::Show(kHelpContext); });
    layout->addWidget(buttons);
    SetMode(0);
}

void CPktTemplatesDlg::SetTable(int list, const uint8_t* bytes)
{
    // bytes must hold at least kTableSize bytes; they are copied, so later edits do not touch the
    // caller's table.
    std::copy(bytes, bytes + CRvTemplate::kTableSize, m_tables[size_t(list)].begin());
    m_lists[size_t(list)]->RedrawAll();
}

void CPktTemplatesDlg::SetMode(int mode)
{
    m_mode = mode;
    for (int l = 0; l < Lists; ++l) {
        // With mode 5 the request and ignored lists are enabled, while the response list is
        // disabled and shows its warning icon.
        const bool on = mode & kModeBits[l];
        m_groups[size_t(l)]->setEnabled(on);
        m_warnings[size_t(l)]->setVisible(!on);
    }
}

void CPktTemplatesDlg::CellInfo(int list, tagQUICKCELL& cell) const
{
    const uint8_t* t = CRvTemplate::At(m_tables[size_t(list)].data(), cell.item);
    const bool valid = CRvTemplate::IsValid(t);
    if (cell.subItem == 0) {
        cell.text = QStringLiteral("No. %1").arg(cell.item + 1);
        const int state = CRvTemplate::State(t);
        // A template that is not valid gets the grey check whatever its state; otherwise fixed is
        // grey, used is checked and the rest is unchecked.
        cell.check = !valid || state == CRvTemplate::StateFixed ? tagQUICKCELL::CheckedGrey
                     : state == CRvTemplate::StateUsed          ? tagQUICKCELL::Checked
                                                                : tagQUICKCELL::Unchecked;
        return;
    }
    const int p = cell.subItem - 1;
    cell.text = QString::fromStdString(CRvTemplate::CellText(t, p));
    cell.bkColour = CRvTemplate::CellColour(t, p);
    cell.selectedBkColour = CRvTemplate::kSelectedColour;
    cell.editable = CRvTemplate::IsEditable(t);
}

void CPktTemplatesDlg::EndEdit(int list, int row, int column, const QString& text)
{
    if (column < 1) return;
    uint8_t* t = CRvTemplate::At(m_tables[size_t(list)].data(), row);
    // The bytes change in m_tables at once, before OK; rejecting the dialog restores nothing here.
    if (CRvTemplate::ApplyText(t, column - 1, text.toStdString(), list == Responses))
        m_lists[size_t(list)]->RedrawRow(row);
}

void CPktTemplatesDlg::CheckClicked(int list, int row)
{
    // Tested here as well, since a direct call does not pass through the disabled group.
    if (!(m_mode & kModeBits[list])) return;
    if (CRvTemplate::ToggleState(CRvTemplate::At(m_tables[size_t(list)].data(), row)))
        m_lists[size_t(list)]->RedrawRow(row);
}

void CPktTemplatesDlg::EditMask(int list, int row, int column)
{
    if (list != Responses || column < 1 || !(m_mode & ModeResponses)) return;
    uint8_t* t = CRvTemplate::At(m_tables[size_t(list)].data(), row);
    uint8_t mask = 0;
    // Cell tells the cell's kind and hands back its mask in one call; that mask is what the dialog
    // starts from.
    if (!CRvTemplate::IsEditable(t) || CRvTemplate::Cell(t, column - 1, &mask) != CRvTemplate::CellState) return;
    CByteValueDlg dlg(mask, this);
    if (dlg.exec() == QDialog::Accepted) {
        // The mask is stored only after OK, since the dialog changes its own value while the user
        // types.
        CRvTemplate::SetMask(t, column - 1, dlg.Value());
        m_lists[size_t(list)]->RedrawRow(row);
    }
}
