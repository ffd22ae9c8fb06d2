#pragma once
// "Login": asks for a password of at most 15 bytes (an RV05 converter's), masked, with a counter of
// the characters typed (of the bytes, once a character takes more than one).
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

class CPasswdDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = 15;
    static constexpr const char* kEditId = "1160";
    static constexpr const char* kCounterId = "1161";
    static constexpr const char* kOkId = "1";
    static constexpr const char* kCancelId = "2";

    explicit CPasswdDlg(QWidget* parent = nullptr);

    // The text of the edit after OK; empty after Cancel.
    const std::string& Password() const { return m_password; }

public slots:
    void accept() override;

private:
    void OnChanged(const QString& text);

    QLineEdit* m_edit;
    QLabel* m_counter;
    std::string m_password;
};
