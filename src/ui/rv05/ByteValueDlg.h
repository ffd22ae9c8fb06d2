#pragma once
// "Mask": one state byte's mask edited bit by bit, in hexadecimal or in decimal.
#include <QDialog>
#include <cstdint>

class CHexEdit;
class IHost;
class QLineEdit;
class QListWidget;

class CByteValueDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CByteValueDlg(uint8_t value, QWidget* parent = nullptr);
    uint8_t Value() const { return m_value; }
    // The host its out-of-range box goes through; the process's host unless set.
    void SetHost(IHost* host) { m_host = host; }

private:
    void OnBitsChanged();
    void OnDecimalEdited();
    void OnHexEdited();
    void Show(bool bits, bool hex, bool dec);

    uint8_t m_value;
    IHost* m_host = nullptr;
    bool m_updating = false;
    QListWidget* m_bits;
    CHexEdit* m_hex;
    QLineEdit* m_dec;
};
