#pragma once
// "Connection timeouts": edits the links' time-outs, retries and FTP passive mode of a store.
#include <QDialog>

class CConnTimeoutsStore;
class IHost;
class QCheckBox;
class QLineEdit;

class CConnTimeoutsDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1;

    // Edits `store` (none: shows the defaults, and OK keeps nothing); its message boxes go through
    // `host` (none: shown here). Both must outlive the dialog.
    CConnTimeoutsDlg(CConnTimeoutsStore* store, IHost* host, QWidget* parent = nullptr);
    // The process's store and host.
    explicit CConnTimeoutsDlg(QWidget* parent = nullptr);

    // An integer as the dialog takes it: blanks around, an optional sign, decimal digits, in range.
    static bool ParseInteger(const QString& text, int& value);

public slots:
    void accept() override;
    void OnDefaults();
    void OnHelp();

private:
    void Fill(int telnetTimeout, int telnetRetry, int ftpTimeout, int ftpRetry, int passive, int udpTimeout,
              int udpRetry);

    QLineEdit* m_telnetTimeout;
    QLineEdit* m_telnetRetry;
    QLineEdit* m_ftpTimeout;
    QLineEdit* m_ftpRetry;
    QCheckBox* m_ftpPassive;
    QLineEdit* m_udpTimeout;
    QLineEdit* m_udpRetry;
    CConnTimeoutsStore* m_store;
    IHost* m_host;
};
