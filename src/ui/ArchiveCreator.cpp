#include "ArchiveCreator.h"

#include "ControlIds.h"
#include "HelpLauncher.h"
#include "UiHost.h"

#include "FileAsk.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>

namespace {

// The margins a line edit keeps either side of its text.
constexpr int kLineEditTextMargins = 2 * 2;

// T needs a constructor taking a text and a parent. QListWidget and QProgressBar have none, so the
// constructor below builds and names those two by hand.
template <typename T> T* Make(QWidget* parent, const char* id, const QString& text = QString())
{
    T* w = new T(text, parent);
    w->setObjectName(QLatin1String(id));
    return w;
}

// The folder chosen last, kept for the program's run.
QString& LastFolder()
{
    static QString folder;
    return folder;
}

}  // namespace

CArchiveCreator::CArchiveCreator(QWidget* parent) : QDialog(parent), m_engine(this)
{
    setObjectName(QLatin1String(dlgid::kDlgArchiveCreator));
    setWindowTitle(QStringLiteral("Archive creator"));
    auto* grid = new QGridLayout(this);

    grid->addWidget(Make<QLabel>(this, dlgid::kCreatorCodeLabel, QStringLiteral("Autentification")), 0, 0);
    m_code = Make<QLineEdit>(this, dlgid::kCreatorCode);
    m_code->setEchoMode(QLineEdit::Password);
    m_code->installEventFilter(this);
    grid->addWidget(m_code, 0, 1, 1, 2);
    m_passed = Make<QLineEdit>(this, dlgid::kCreatorPassed, QStringLiteral("User passed authentification test"));
    m_passed->setReadOnly(true);
    // A line edit's own size hint holds about 17 characters: this text must show whole.
    QStyleOptionFrame frame;
    frame.initFrom(m_passed);
    frame.lineWidth = m_passed->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, m_passed);
    const QMargins tm = m_passed->textMargins();
    const int textWidth = m_passed->fontMetrics().horizontalAdvance(m_passed->text()) + kLineEditTextMargins +
                          tm.left() + tm.right() + m_passed->fontMetrics().averageCharWidth();
    m_passed->setMinimumWidth(
        m_passed->style()->sizeFromContents(QStyle::CT_LineEdit, &frame, QSize(textWidth, m_passed->height()), m_passed).width());
    m_passed->hide();
    grid->addWidget(m_passed, 0, 1, 1, 2);
    m_ok = Make<QPushButton>(this, dlgid::kOk, QStringLiteral("OK"));
    m_ok->setDefault(true);
    grid->addWidget(m_ok, 0, 3);
    m_caps = Make<QLabel>(this, dlgid::kCreatorCaps);
    grid->addWidget(m_caps, 1, 1, 1, 2);
    m_cancel = Make<QPushButton>(this, dlgid::kCancel, QStringLiteral("Cancel"));
    grid->addWidget(m_cancel, 1, 3);
    m_noTools = Make<QLabel>(this, dlgid::kCreatorNoTools, QStringLiteral("No tools are available."));
    grid->addWidget(m_noTools, 2, 0, 1, 4);

    m_archiveLabel = Make<QLabel>(this, dlgid::kCreatorArchiveLabel, QStringLiteral("Archive name"));
    m_archive = Make<QLineEdit>(this, dlgid::kCreatorArchive);
    m_browseArchive = Make<QPushButton>(this, dlgid::kCreatorBrowseArchive, QStringLiteral(">>"));
    grid->addWidget(m_archiveLabel, 3, 0);
    grid->addWidget(m_archive, 3, 1, 1, 2);
    grid->addWidget(m_browseArchive, 3, 3);
    m_folderLabel = Make<QLabel>(this, dlgid::kCreatorFolderLabel, QStringLiteral("Input folder(s)"));
    m_folder = Make<QLineEdit>(this, dlgid::kCreatorFolder);
    m_browseFolder = Make<QPushButton>(this, dlgid::kCreatorBrowseFolder, QStringLiteral(">>"));
    grid->addWidget(m_folderLabel, 4, 0);
    grid->addWidget(m_folder, 4, 1, 1, 2);
    grid->addWidget(m_browseFolder, 4, 3);
    m_list = new QListWidget(this);
    m_list->setObjectName(QLatin1String(dlgid::kCreatorList));
    grid->addWidget(m_list, 5, 0, 3, 3);
    m_add = Make<QPushButton>(this, dlgid::kCreatorAdd, QStringLiteral("+"));
    m_remove = Make<QPushButton>(this, dlgid::kCreatorRemove, QStringLiteral("-"));
    m_clear = Make<QPushButton>(this, dlgid::kCreatorClear, QStringLiteral("CL"));
    grid->addWidget(m_add, 5, 3);
    grid->addWidget(m_remove, 6, 3);
    grid->addWidget(m_clear, 7, 3);
    m_create = Make<QPushButton>(this, dlgid::kCreatorCreate, QStringLiteral("&Create"));
    grid->addWidget(m_create, 8, 3);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QLatin1String(dlgid::kCreatorProgress));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    grid->addWidget(m_progress, 8, 0, 1, 3);

    for (QWidget* w : std::initializer_list<QWidget*>{m_archiveLabel, m_archive, m_browseArchive, m_folderLabel, m_folder,
                                                      m_browseFolder, m_list, m_add, m_remove, m_clear, m_create,
                                                      m_progress})
        w->hide();

    connect(m_ok, &QPushButton::clicked, this, &CArchiveCreator::CheckAccessCode);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_browseArchive, &QPushButton::clicked, this, &CArchiveCreator::BrowseArchive);
    connect(m_browseFolder, &QPushButton::clicked, this, &CArchiveCreator::BrowseFolder);
    connect(m_add, &QPushButton::clicked, this, &CArchiveCreator::AddFolder);
    connect(m_remove, &QPushButton::clicked, this, &CArchiveCreator::RemoveFolder);
    connect(m_clear, &QPushButton::clicked, this, &CArchiveCreator::ClearFolders);
    connect(m_create, &QPushButton::clicked, this, &CArchiveCreator::CreateOrUnpack);
    SetCapsLock(false);
    CHelpLauncher::BindHelpKey(this, [] { CHelpLauncher::Show(kHelpContextCreator); });
}

CArchiveCreator::~CArchiveCreator()
{
    if (!m_worker.joinable()) return;
    // The worker may be waiting for this thread (a message box): serve it until it has ended.
    m_engine.RequestStop();
    m_closeWhenDone = false;
    while (m_worker.joinable()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void CArchiveCreator::SetCapsLock(bool on)
{
    // The state is remembered because a press of the key can only be read as a change from the
    // last known one.
    m_capsLock = on;
    m_caps->setText(on ? QStringLiteral("CAPS LOCK is turned on!") : QString());
}

bool CArchiveCreator::eventFilter(QObject* watched, QEvent* event)
{
    // The toolkit tells nothing of the lock itself: a press of the key toggles it, and a letter
    // typed in the other case than Shift asks for shows it.
    if (watched == m_code && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_CapsLock) {
            SetCapsLock(!m_capsLock);
        } else if (key->text().size() == 1 && key->text()[0].isLetter()) {
            const QChar c = key->text()[0];
            const bool shift = key->modifiers() & Qt::ShiftModifier;
            // Letters without case are skipped, since they say nothing of the lock. "A" without
            // Shift gives true != false, so the lock is on; "a" with Shift gives false != true,
            // also on; "A" with Shift gives true != true, so it is off.
            if (c.isUpper() != c.isLower()) SetCapsLock(c.isUpper() != shift);
        }
    }
    // The key is only observed here; passing the event on lets the field still receive it.
    return QDialog::eventFilter(watched, event);
}

// The engine calls these three from the worker as well as from this thread.
int CArchiveCreator::MessageBox(const std::string& text, const std::string& title, unsigned type)
{
    int answer = HB_IDOK;
    const bool here = QThread::currentThread() == thread();
    QMetaObject::invokeMethod(
        this,
        [&] {
            answer = CUiHost::Box(m_host ? m_host : theHost, QString::fromStdString(text), QString::fromStdString(title),
                                  type);
        },
        here ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
    return answer;
}

void CArchiveCreator::SetProgress(int percent)
{
    QMetaObject::invokeMethod(m_progress, [bar = m_progress, percent] { bar->setValue(percent); });
}

void CArchiveCreator::FoldersChanged()
{
    // A copy: the worker goes on changing the engine's list.
    QStringList folders;
    for (const auto& f : m_engine.Folders()) folders << QString::fromStdString(f);
    QMetaObject::invokeMethod(m_list, [list = m_list, folders] {
        list->clear();
        list->addItems(folders);
    });
}

void CArchiveCreator::ShowTools()
{
    const bool unpack = m_engine.GetMode() == CArchiveCreatorEngine::kUnpack;
    m_code->hide();
    m_passed->show();
    // The code has been accepted, so it cannot be submitted a second time.
    m_ok->setEnabled(false);
    m_noTools->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{m_archiveLabel, m_archive, m_browseArchive, m_folderLabel, m_folder,
                                                      m_browseFolder, m_create, m_progress, m_list})
        w->show();
    // Adding, removing and clearing apply to the input folders of a new archive; unpacking takes a
    // single output folder from the field.
    m_add->setVisible(!unpack);
    m_remove->setVisible(!unpack);
    m_clear->setVisible(!unpack);
    m_create->setText(unpack ? QStringLiteral("&Unpack") : QStringLiteral("&Create"));
    m_folderLabel->setText(unpack ? QStringLiteral("Output folder") : QStringLiteral("Input folder(s)"));
    if (m_engine.IsCommandLineMode()) {
        // During a command-line run the window only displays progress, so nothing in it may change
        // or cancel the work.
        for (QWidget* w : std::initializer_list<QWidget*>{m_archive, m_browseArchive, m_folder, m_browseFolder, m_create,
                                                          m_list, m_add, m_remove, m_clear, m_cancel})
            w->setEnabled(false);
    }
}

void CArchiveCreator::CheckAccessCode()
{
    const int mode = m_engine.CheckAccessCode(m_code->text().toStdString());
    // Cleared whatever the result, so the typed code does not stay in the field.
    m_code->clear();
    if (mode == CArchiveCreatorEngine::kLocked) {
        // A refused code closes the dialog at once; there is no second attempt in the same window.
        if (!m_engine.IsCommandLineMode()) reject();
        return;
    }
    ShowTools();
}

void CArchiveCreator::BrowseArchive()
{
    CFileAsk::Request ask;
    ask.id = QStringLiteral("archiveDialog");
    if (m_engine.GetMode() == CArchiveCreatorEngine::kUnpack) {
        ask.kind = CFileAsk::kOpenFile;
        ask.filters = QStringLiteral("KX Archive Files (*.kxa);;Rar archives (*.rar)");
    } else {
        ask.kind = CFileAsk::kSaveFile;
        ask.filters = QStringLiteral("KX Archive Files (*.kxa)");
        ask.suffix = QStringLiteral("kxa");
        ask.proposed = QStringLiteral("archive");
    }
    const QString path = CFileAsk::Ask(this, ask);
    if (!path.isEmpty()) m_archive->setText(path);
}

void CArchiveCreator::BrowseFolder()
{
    CFileAsk::Request ask;
    ask.kind = CFileAsk::kFolder;
    ask.id = QStringLiteral("folderDialog");
    ask.title = QStringLiteral("Select folder with files to upgrade.");
    ask.folder = LastFolder();
    const QString folder = CFileAsk::Ask(this, ask);
    if (folder.isEmpty()) return;
    LastFolder() = folder;
    m_folder->setText(folder);
}

void CArchiveCreator::AddFolder()
{
    m_engine.folderText = m_folder->text().toStdString();
    m_engine.AddFolder();
    // The engine works on its own folderText, so the field is copied in before the call and
    // refreshed after it with whatever the engine left there.
    m_folder->setText(QString::fromStdString(m_engine.folderText));
}

void CArchiveCreator::RemoveFolder()
{
    // With no row selected currentRow is -1, and that is what the engine receives.
    m_engine.RemoveFolder(m_list->currentRow());
}

void CArchiveCreator::ClearFolders()
{
    m_engine.ClearFolders();
}

void CArchiveCreator::TakeFields()
{
    m_engine.archiveName = m_archive->text().toStdString();
    m_engine.folderText = m_folder->text().toStdString();
}

void CArchiveCreator::CreateOrUnpack()
{
    if (m_worker.joinable()) return;
    if (!m_engine.IsCommandLineMode()) TakeFields();
    SetBusy(true);
    m_worker = std::thread([this] {
        const int result = m_engine.CreateOrUnpack();
        QMetaObject::invokeMethod(this, [this, result] { WorkerEnded(result); }, Qt::QueuedConnection);
    });
}

void CArchiveCreator::WorkerEnded(int result)
{
    m_worker.join();
    m_lastResult = result;
    SetBusy(false);
    emit Finished(result);
    if (m_closeWhenDone) {
        m_closeWhenDone = false;
        QDialog::reject();
    }
}

void CArchiveCreator::SetBusy(bool busy)
{
    // Everything but Cancel waits for the worker; the fields it read stay as they are.
    for (QWidget* w : std::initializer_list<QWidget*>{m_archive, m_browseArchive, m_folder, m_browseFolder, m_create,
                                                      m_list, m_add, m_remove, m_clear})
        w->setEnabled(!busy);
    if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
    else QApplication::restoreOverrideCursor();
}

void CArchiveCreator::reject()
{
    if (m_worker.joinable()) {
        m_engine.RequestStop();
        m_closeWhenDone = true;
        return;
    }
    QDialog::reject();
}

int CArchiveCreator::RunCommandLine(const std::string& cmdLine)
{
    // The mode must be set before ShowTools, which reads it to disable the controls.
    m_engine.SetCommandLineMode(true);
    // Passes the engine's own code through the usual check, so that the mode is set just as it is
    // after typing one.
    if (m_engine.CheckAccessCode(CArchiveCreatorEngine::CreateCode()) == CArchiveCreatorEngine::kLocked)
        return CArchiveCreatorEngine::kErrGeneral;
    ShowTools();
    // No event loop has run for this window yet, so the tools are painted directly before the work
    // starts.
    repaint();
    const int rc = m_engine.RunCommandLine(cmdLine);
    // The name is known to the dialog only after the run, when it is read back from the engine.
    m_archive->setText(QString::fromStdString(m_engine.archiveName));
    return rc;
}

int RunArchiveCreatorCommandLine(const std::string& cmdLine)
{
    CArchiveCreator dlg;
    // The dialog is shown without exec, so this call does not wait for the user; the window goes
    // away when the function returns the engine's result. A QApplication must already exist.
    dlg.show();
    return dlg.RunCommandLine(cmdLine);
}
