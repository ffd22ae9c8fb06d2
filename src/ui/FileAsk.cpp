#include "FileAsk.h"

#include <QFileDialog>
#include <utility>

namespace {

CFileAsk::FAnswerer& Answerer()
{
    static CFileAsk::FAnswerer answerer;
    return answerer;
}

} // namespace

QString CFileAsk::Ask(QWidget* parent, const Request& request)
{
    if (Answerer()) return Answerer()(parent, request);
    return AskWithDialog(parent, request);
}

void CFileAsk::SetAnswerer(FAnswerer answerer)
{
    Answerer() = std::move(answerer);
}

QString CFileAsk::AskWithDialog(QWidget* parent, const Request& request)
{
    QFileDialog dlg(parent, request.title, request.folder, request.filters);
    dlg.setObjectName(request.id);
    if (request.ownDialog) dlg.setOption(QFileDialog::DontUseNativeDialog);
    switch (request.kind) {
    case kOpenFile:
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        break;
    case kSaveFile:
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        break;
    case kFolder:
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::Directory);
        dlg.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!request.suffix.isEmpty()) dlg.setDefaultSuffix(request.suffix);
    if (!request.proposed.isEmpty()) dlg.selectFile(request.proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
}
