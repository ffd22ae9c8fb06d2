#pragma once
// The one way a finished file written beside its destination takes the destination's name so that
// a power cut leaves either the old file or the new one under that name, never neither: the new
// file's data reach the disk before the rename (as each caller asks), and the folder's entry after it.
#include <string>

namespace durable {

// When the temporary file's data are forced to the disk before the rename.
enum class DataSync {
    AlreadySynced,   // the caller synced the file it wrote
    Always,          // synced here: the old file matters and the new one is small
    // Synced here, and the folder after the rename, only when a file of that name exists: a new
    // name loses nothing, and its entry on the disk without its data would be worth nothing (on a
    // big file the folder's sync waits for much of the data all the same).
    WhenReplacing,
};

// A new file for a destination to be put in place by Replace: prefix followed by random letters,
// made (never an existing name, never through a link) with the mode any new file of the user's
// gets: 0666 less the umask. Its descriptor open for reading and writing, name set; -1 with errno.
int CreateFresh(const std::string& prefix, std::string& name);

// Renames tmp over destination, then syncs the folder that holds the destination. On a failure
// before the rename tmp is removed, the destination is left as it was and errno says why. When
// only the folder's sync fails, the new file already has the name: false with errno all the same,
// as the name may not survive a power cut.
bool Replace(const std::string& tmp, const std::string& destination, DataSync data);

// Forces the entries of the folder holding path (its lexical parent; "." for a bare name) to the
// disk. A folder that cannot be opened for reading is left to the system (true): that is a
// permission of the user's, not a failed write; a file system that cannot sync a folder counts as done.
bool SyncFolderOf(const std::string& path);

// The same for a folder already open (a descriptor of any kind that fsync accepts).
bool SyncFolder(int dirFd);

}  // namespace durable
