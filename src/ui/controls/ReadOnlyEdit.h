#pragma once
// A read-only edit whose text and background colours the dialog sets (value shown in red or green).
#include <QLineEdit>
#include <cstdint>

class CReadOnlyEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit CReadOnlyEdit(QWidget* parent = nullptr);

    void SetBkColour(uint32_t colour);
    void SetTextColour(uint32_t colour);
};
