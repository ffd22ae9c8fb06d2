#pragma once
// Temporary files and folders, known to the rest of the program by number.
// Everything lives in one private folder (mode 0700) made inside the system's temporary folder,
// so names cannot be guessed or hijacked; the manager never deletes a path outside that folder.
// The folder holds a lock of its owner's; at start, this user's folders whose owner is gone (a
// process killed outright) are removed.
#include <map>
#include <mutex>
#include <string>

class CTmpFileManager
{
public:
    CTmpFileManager();
    virtual ~CTmpFileManager();
    CTmpFileManager(const CTmpFileManager&) = delete;
    CTmpFileManager& operator=(const CTmpFileManager&) = delete;

    // False when the private folder could not be made.
    bool IsValid() const { return !m_folder.empty(); }
    // Why not: the system's temporary folder and the system's reason ("" when valid).
    const std::string& GetFailure() const { return m_failure; }
    // The private folder, with a trailing separator.
    const std::string& GetTmpFolder() const { return m_folder; }

    // A fresh file name (not created) from the first three characters of prefix; -1 on failure.
    int CreateTmpFile(const char* prefix);
    // Folder = private folder + name, made when missing (an existing one is reused); -1 for a name
    // that is not a plain folder name.
    int CreateTmpDir(const char* name);
    // The path; "" for an unknown number; nullptr for a negative one. Valid while the number is recorded.
    const char* GetName(int number) const;
    void Delete(int number);
    // Removes everything recorded (also used on the way out after a signal).
    void DeleteAll();
    // Removes the private folder with everything in it when the process gets SIGINT, SIGTERM or
    // SIGHUP, then ends it by that signal. Install it before the manager is made. beforeCleanup,
    // when given, runs first, on the cleanup's thread (the higher floors stop what they started).
    static void InstallSignalCleanup(void (*beforeCleanup)() = nullptr);

private:
    // Everything recorded, then the private folder itself with whatever else is in it.
    void RemoveFolder();
    bool RemovePath(const std::string& path) const;
    bool IsInside(const std::string& path) const;

    mutable std::mutex m_lock;
    std::map<int, std::string> m_entries;
    std::string m_folder;
    std::string m_failure;
    int m_last = 0;
    int m_ownerLock = -1;  // held open and locked while the manager lives
};

extern CTmpFileManager* theTmpFiles;
