#pragma once
// "Archive creator" (template 139): builds upgrade archives from folders and unpacks them, once an
// access code has opened one of the two modes. The engine does the work on a worker of its own, so
// the dialog keeps taking input; Cancel stops a build (no half archive is left) or an unpack.
#include "frontend/ArchiveCreatorEngine.h"

#include <QDialog>
#include <thread>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class CArchiveCreator : public QDialog, private IArchiveCreatorView
{
    Q_OBJECT
public:
    static constexpr int kHelpContextCreator = 30;
    explicit CArchiveCreator(QWidget* parent = nullptr);
    ~CArchiveCreator() override;

    // The host the dialog's message boxes go through; the process's host unless set.
    void SetHost(IHost* host) { m_host = host; }
    // The command-line mode: "-t:ARCHIVE -l:FOLDER"; answers the result code.
    int RunCommandLine(const std::string& cmdLine);
    CArchiveCreatorEngine& Engine() { return m_engine; }
    // Caps Lock as last seen from the keyboard; drives the warning 1083.
    void SetCapsLock(bool on);
    bool CapsLock() const { return m_capsLock; }
    // Whether a create or unpack runs on the worker.
    bool IsBusy() const { return m_worker.joinable(); }
    // The result of the last create or unpack started from the dialog.
    int LastResult() const { return m_lastResult; }

signals:
    void Finished(int result);

public slots:
    void CheckAccessCode();
    void BrowseArchive();
    void BrowseFolder();
    void AddFolder();
    void RemoveFolder();
    void ClearFolders();
    void CreateOrUnpack();

    // Cancel: while the worker runs, stops it and closes once it has ended.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // IArchiveCreatorView
    int MessageBox(const std::string& text, const std::string& title, unsigned type) override;
    void SetProgress(int percent) override;
    void FoldersChanged() override;

    void ShowTools();
    void TakeFields();
    void SetBusy(bool busy);
    // On the user-interface thread, after the worker's run.
    void WorkerEnded(int result);

    CArchiveCreatorEngine m_engine;
    IHost* m_host = nullptr;
    std::thread m_worker;
    bool m_closeWhenDone = false;
    int m_lastResult = 0;
    bool m_capsLock = false;
    QLineEdit* m_code;
    QLineEdit* m_passed;
    QLabel* m_caps;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QLabel* m_noTools;
    QLabel* m_archiveLabel;
    QLineEdit* m_archive;
    QPushButton* m_browseArchive;
    QLabel* m_folderLabel;
    QLineEdit* m_folder;
    QPushButton* m_browseFolder;
    QPushButton* m_create;
    QProgressBar* m_progress;
    QListWidget* m_list;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_clear;
};

// The archive creator's command-line mode, as the application starts it for a command line holding
// "-t:": builds the archive without user interaction and answers the creator's code (0 = archive
// created, negative on failure).
int RunArchiveCreatorCommandLine(const std::string& cmdLine);
