#pragma once
// The archive creator without windows: access codes, the folder list with its model check, building
// an upgrade archive (inner archives, manifest, outer RAR archive) and unpacking one into folders.
// The dialog, dravist-cli and the tests drive it; in command-line mode it shows no message.
#include "frontend/ArchiveCreatorView.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CUpgradeArchive;

class CArchiveCreatorEngine
{
public:
    enum Mode : int { kLocked = -1, kCreate = 0, kUnpack = 1 };
    enum Result : int {
        kOk = 0,
        kErrGeneral = -1,   // wrong code (command line), model clash, missing -t:/-l:, unpack failure
        kErrNoFolders = -2, // no input folder
        kErrNoArchiver = -3,
        kErrInner = -4,     // an inner archive or the manifest could not be written
        kErrOuter = -5,     // the outer archive could not be written
        kErrStopped = -6,   // stopped by RequestStop: no archive written, or the rest not unpacked
    };
    static constexpr const char* kTitle = "Dravist";
    static constexpr const char* kPackTitle = "Create archive";

    explicit CArchiveCreatorEngine(IArchiveCreatorView* view = nullptr);
    CArchiveCreatorEngine(const CArchiveCreatorEngine&) = delete;
    CArchiveCreatorEngine& operator=(const CArchiveCreatorEngine&) = delete;

    void SetCommandLineMode(bool on) { m_commandLine = on; }
    bool IsCommandLineMode() const { return m_commandLine; }
    int GetMode() const { return m_mode; }
    // Unlocks without a code (dravist-cli's pack and unpack).
    void SetMode(Mode mode) { m_mode = mode; }
    int GetResult() const { return m_result; }
    void ResetResult() { m_result = kOk; }

    // The create code (the archive key) and the unpack code (settings file "UnpackCode").
    static std::string CreateCode();
    static std::string UnpackCode();
    // Compares the typed code: the mode it opens, or kLocked (in command-line mode the result then
    // becomes -1).
    int CheckAccessCode(const std::string& typed);

    std::string archiveName;   // the archive to create or unpack
    std::string folderText;    // the input folder to add, or the output folder of an unpack

    // The folder's model keyword (upgrade.ini [Upgrade] adapter, at most 39 characters).
    static std::string ReadModelKeyword(const std::string& folder);
    // Adds folderText (or the given folder). The result code: 0 added, -1 model clash; a folder
    // without a model keyword is refused with a message (skipped silently on the command line).
    int AddFolder();
    int AddFolder(const std::string& folder);
    void RemoveFolder(int index);
    void ClearFolders();
    const std::vector<std::string>& Folders() const { return m_folders; }
    const std::string& FirstKeyword() const { return m_firstKeyword; }

    // Create or unpack, as the mode says; the result code.
    int CreateOrUnpack();
    // From any thread, while CreateOrUnpack runs on another: a build ends at its next write and
    // leaves no archive under the target name; an unpack ends before its next inner archive.
    // CreateOrUnpack clears it when it starts.
    void RequestStop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }
    int Create();
    int Unpack(const std::string& outFolder, const std::string& archive);
    // The command-line mode: "-t:ARCHIVE -l:FOLDER".
    int RunCommandLine(const std::string& cmdLine);

    // Text of the last failure or status, for callers without message boxes.
    const std::string& GetLastText() const { return m_lastText; }
    int GetUnpackedCount() const { return m_unpacked; }
    // Lines of the last pack about what it left out (links and special files), one per path.
    const std::vector<std::string>& Notes() const { return m_notes; }

private:
    int Message(const std::string& text, const std::string& title, unsigned type);
    // Names every inner archive in the manifest and adds a member for it that packs its folder.
    int PlanInnerArchives(const char* key, class CVersionIni& manifest, std::vector<struct tagRar5NewMember>& members);
    bool PackInner(const std::string& folder, class CByteSink& sink, const char* key);
    void NoteSkipped(const std::string& folder);
    // Unpacks the outer archive's member innerName (an inner archive, read in place) into target.
    bool UnpackInner(CUpgradeArchive& outer, const std::string& innerName, const std::string& target,
                     const std::string& key);

    IArchiveCreatorView m_defaultView;
    IArchiveCreatorView* m_view;
    std::vector<std::string> m_folders;
    std::string m_firstKeyword;
    std::string m_lastText;
    std::vector<std::string> m_notes;
    int m_mode = kLocked;
    int m_result = kOk;
    int m_unpacked = 0;
    bool m_commandLine = false;
    std::atomic<bool> m_stop{false};
};
