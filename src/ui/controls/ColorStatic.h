#pragma once
// A static text painted in its own text and background colours, optionally in the bold heading font.
#include <QLabel>
#include <cstdint>

class CColorStatic : public QLabel
{
    Q_OBJECT
public:
    explicit CColorStatic(QWidget* parent = nullptr);
    explicit CColorStatic(const QString& text, QWidget* parent = nullptr);

    void SetTextColour(uint32_t colour);
    void SetBkColour(uint32_t colour);
    // Arial, 16 pixels high, weight 900; made once and kept.
    void UseBoldFont();

    QColor TextColour() const;
    QColor BkColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hasText = false, m_hasBk = false;
    QColor m_text, m_bk;
};
