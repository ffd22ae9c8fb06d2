#pragma once
// The files a fleet run writes (each adapter's log, the report) are opened by name inside a folder
// opened once, never through a symbolic link: a link planted where a log is to go, or a dangling
// one, is refused rather than followed, so the run never writes outside its folders.
#include "base/UniqueFd.h"

#include <string>

namespace fleetfiles {

// The folder at path, opened for the names in it; invalid with why.
CUniqueFd OpenFolder(const std::string& path, std::string& why);

// The plain file name in folder, made (with the user's umask) or emptied, for writing. Refused with
// why: a symbolic link, anything but a plain file, a file with another name linked to it.
CUniqueFd CreateFile(int folder, const std::string& name, std::string& why);

// Checks that name in folder can be replaced: nothing there or a plain file (no link, no folder),
// and the folder takes a new file.
bool CanReplace(int folder, const std::string& name, std::string& why);

// Puts text under name in folder through a new file of its own renamed over it, the data and the
// folder's entry forced to the disk: a reader (or a power cut) finds the old file or the new one
// whole. False with why; the old file is then left as it was.
bool Replace(int folder, const std::string& name, const std::string& text, std::string& why);

}  // namespace fleetfiles
