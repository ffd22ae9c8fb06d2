#pragma once
// A list box whose lines each carry a colour (0x00BBGGRR; 0 = the ordinary list colours).
#include <QListWidget>
#include <cstdint>

class CColorListBox : public QListWidget
{
    Q_OBJECT
public:
    static constexpr int kColourRole = Qt::UserRole + 1;

    explicit CColorListBox(QWidget* parent = nullptr);

    // Appends a line; answers its index.
    int AddLine(const QString& text, uint32_t colour = 0);
    // Sets a line's colour and redraws it at once.
    void SetItemColour(int index, uint32_t colour);
    uint32_t ItemColour(int index) const;
    QString LineText(int index) const;
};
