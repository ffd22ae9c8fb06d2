#pragma once
// An RV05 password edit takes at most the 15 bytes a converter keeps, counted in UTF-8 bytes, not
// characters: a longer entry (typed or pasted) is refused whole, never cut, so no password the user
// did not give is sent and no character is cut in two.
#include <QValidator>

class QLineEdit;

class CRvPasswordValidator : public QValidator
{
public:
    static constexpr int kMaxBytes = 15;

    explicit CRvPasswordValidator(QObject* parent = nullptr) : QValidator(parent) {}
    State validate(QString& input, int& pos) const override;

    // The bytes the edit's text takes.
    static int Bytes(const QString& text);
    // Puts the validator on the edit (in place of a limit in characters).
    static void Apply(QLineEdit* edit);
};
