#pragma once
// What the archive creator's engine asks of whoever shows it (the dialog, the CLI, a test).
#include "app/Host.h"

#include <string>

class IArchiveCreatorView
{
public:
    virtual ~IArchiveCreatorView() = default;
    // A message box; by default through the process's host.
    virtual int MessageBox(const std::string& text, const std::string& title, unsigned type)
    {
        return theHost ? theHost->MessageBox(text, title, type) : HB_IDOK;
    }
    // The progress bar (range 0 to 100).
    virtual void SetProgress(int percent) {}
    // The folder list changed (added, removed, cleared, or refilled by an unpack).
    virtual void FoldersChanged() {}
};
