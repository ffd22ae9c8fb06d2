#pragma once
// The one way a window asks the user for a file or folder name. Ask opens the real QFileDialog;
// tests put an answerer of their own in its place, so that no test hangs on a dialog that kept
// its line edit's focus (Qt's own dialog ignores selectFile then) or depends on a dialog's timing.
#include <QString>
#include <functional>

class QWidget;

class CFileAsk
{
public:
    enum EKind
    {
        kOpenFile,  // an existing file
        kSaveFile,  // a name to write, existing or not
        kFolder,    // an existing folder
    };

    // What the window asks; the dialog is built from it alone, and an answerer can read it.
    struct Request
    {
        EKind kind = kOpenFile;
        QString id;        // the dialog's objectName ("browseDialog")
        QString title;
        QString folder;    // where the dialog starts
        QString filters;   // name filters, ";;" between them
        QString proposed;  // the name the dialog proposes
        QString suffix;    // added to a typed name without one
        bool ownDialog = false;  // Qt's dialog, never the desktop's
    };

    // Answers a request: the chosen path, or empty for a cancelled dialog.
    using FAnswerer = std::function<QString(QWidget* parent, const Request& request)>;

    // The user's answer to the request (empty when cancelled), through the answerer if one is set.
    static QString Ask(QWidget* parent, const Request& request);
    // Replaces the dialog (tests); an empty function restores it.
    static void SetAnswerer(FAnswerer answerer);
    // The real dialog, whatever answerer is set: for the tests that look at the dialog itself.
    static QString AskWithDialog(QWidget* parent, const Request& request);
};
