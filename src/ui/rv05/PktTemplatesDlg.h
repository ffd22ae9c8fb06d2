#pragma once
// "Packet templates": the three template tables of the RV05 application (event requests, event
// responses, ignored packets), each a grid of 10 templates by 128 positions edited cell by cell.
// The dialog keeps its copies between runs; the owner takes the enabled tables after OK.
#include "rv05/RvTemplate.h"

#include <QDialog>
#include <array>
#include <cstdint>

class CQuickList;
struct tagQUICKCELL;
class QGroupBox;
class QLabel;

class CPktTemplatesDlg : public QDialog
{
    Q_OBJECT
public:
    enum : int { Requests = 0, Responses = 1, Ignored = 2, Lists = 3 };
    // Mode bits: which lists may be edited.
    enum : int { ModeRequests = 1, ModeResponses = 2, ModeIgnored = 4 };
    static constexpr int kHelpContext = 16;
    using Table = std::array<uint8_t, CRvTemplate::kTableSize>;

    explicit CPktTemplatesDlg(QWidget* parent = nullptr);
    void SetTable(int list, const uint8_t* bytes);
    const Table& GetTable(int list) const { return m_tables[size_t(list)]; }
    void SetMode(int mode);
    CQuickList* List(int list) const { return m_lists[size_t(list)]; }

    // The grid's answers (also what the tests drive).
    void CellInfo(int list, tagQUICKCELL& cell) const;
    void EndEdit(int list, int row, int column, const QString& text);
    void CheckClicked(int list, int row);
    // A right click: the mask dialog for a state byte of a used response template.
    void EditMask(int list, int row, int column);

private:
    std::array<Table, Lists> m_tables{};
    std::array<CQuickList*, Lists> m_lists{};
    std::array<QGroupBox*, Lists> m_groups{};
    std::array<QLabel*, Lists> m_warnings{};
    int m_mode = 0;
};
