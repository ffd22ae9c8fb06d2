// The file question's real dialog, built from a request: read on the screen and cancelled, never
// accepted through its line edit (whose focus decides whether Qt's dialog takes a selected name).
#include "GuiTest.h"
#include "MainWindowKit.h"

#include "FileAsk.h"

#include <QFileDialog>
#include <ostream>

namespace {

struct DialogCase
{
    const char* name;
    CFileAsk::Request request;
    QFileDialog::AcceptMode accept;
    QFileDialog::FileMode mode;
};

void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileAskDialog : public ::testing::TestWithParam<DialogCase>
{
};

TEST_P(FileAskDialog, ShowsWhatWasAskedAndCancelsToEmpty)
{
    const DialogCase& c = GetParam();
    testenv::ScratchDir dir;
    CFileAsk::Request request = c.request;
    request.folder = QString::fromStdString(dir.Path());
    bool seen = false;
    mainwin::OnShown<QFileDialog>([&](QFileDialog* f) {
        seen = true;
        EXPECT_EQ(f->objectName(), request.id);
        EXPECT_EQ(f->acceptMode(), c.accept);
        EXPECT_EQ(f->fileMode(), c.mode);
        if (!request.filters.isEmpty()) {
            EXPECT_EQ(f->nameFilters().join(QStringLiteral(";;")), request.filters);
        }
        EXPECT_EQ(f->defaultSuffix(), request.suffix);
        if (!request.proposed.isEmpty()) {
            EXPECT_TRUE(f->selectedFiles().value(0).endsWith(QLatin1Char('/') + request.proposed))
                << f->selectedFiles().value(0).toStdString();
        }
        f->reject();
    });
    EXPECT_TRUE(CFileAsk::AskWithDialog(nullptr, request).isEmpty());
    EXPECT_TRUE(seen);
}

CFileAsk::Request Req(CFileAsk::EKind kind, const char* id, const char* filters, const char* proposed, const char* suffix)
{
    CFileAsk::Request r;
    r.kind = kind;
    r.id = QLatin1String(id);
    r.filters = QLatin1String(filters);
    r.proposed = QLatin1String(proposed);
    r.suffix = QLatin1String(suffix);
    r.ownDialog = true;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileAskDialog,
    ::testing::Values(
        DialogCase{"SaveProposesAName", Req(CFileAsk::kSaveFile, "saveDialog", "CFG Files (*.cfg)", "adapter.cfg", "cfg"),
                   QFileDialog::AcceptSave, QFileDialog::AnyFile},
        DialogCase{"OpenTakesAnExistingFile",
                   Req(CFileAsk::kOpenFile, "browseDialog", "Log Files (*.log);;Text Files (*.txt)", "", ""),
                   QFileDialog::AcceptOpen, QFileDialog::ExistingFile},
        DialogCase{"FolderTakesAFolder", Req(CFileAsk::kFolder, "folderDialog", "", "", ""), QFileDialog::AcceptOpen,
                   QFileDialog::Directory}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

// With an answerer set, no dialog opens at all: the window gets the answer at once.
TEST(FileAsk, AnAnswererTakesThePlaceOfTheDialog)
{
    guitest::FileAnswer answer(QStringLiteral("/nowhere/chosen.cfg"));
    CFileAsk::Request r;
    r.id = QStringLiteral("x");
    EXPECT_EQ(CFileAsk::Ask(nullptr, r), QStringLiteral("/nowhere/chosen.cfg"));
    ASSERT_EQ(answer.requests.size(), 1u);
    EXPECT_EQ(answer.requests[0].id, QStringLiteral("x"));
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<QFileDialog*>(w), nullptr);
}

} // namespace
