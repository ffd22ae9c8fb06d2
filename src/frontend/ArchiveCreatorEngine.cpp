#include "frontend/ArchiveCreatorEngine.h"

#include "app/CommandLine.h"
#include "app/Settings.h"
#include "archive/ArchiveKey.h"
#include "archive/ArchivePaths.h"
#include "archive/CrcIni.h"
#include "base/IniFile.h"
#include "base/Text.h"
#include "base/TmpFileManager.h"
#include "base/UniqueFd.h"
#include "archive/VersionIni.h"
#include "archive/ByteSink.h"
#include "archive/rar5/Rar5Writer.h"
#include "archive/tpack/FolderTree.h"
#include "archive/tpack/TPack.h"
#include "upgrade/Tools.h"
#include "upgrade/UpgradeArchive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace archivepaths;

namespace {

// Passes bytes on until a stop is asked for; then refuses them, so the writer fails and removes
// its unfinished file.
class CStoppableSink : public CByteSink
{
public:
    CStoppableSink(CByteSink& next, const std::atomic<bool>& stop) : m_next(next), m_stop(stop) {}
    bool Write(const void* data, size_t n) override { return !m_stop && m_next.Write(data, n); }

private:
    CByteSink& m_next;
    const std::atomic<bool>& m_stop;
};

// A manifest naming more inner archives than this is not one the creator wrote.
constexpr int kMaxArchives = 10000;
// A new folder's mode before the umask.
constexpr mode_t kNewFolderMode = 0777;

std::string TPackText()
{
    char text[81];
    TPack_GetLastError(text, sizeof text);
    return text;
}

// Secrets leave the stack as soon as they are used.
struct SecretBuffer
{
    char data[kArchiveKeyBuffer] = {};
    ~SecretBuffer() { std::memset(data, 0, sizeof data); }
};

bool IsFolder(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path)
{
    // The user's umask decides, as for any folder a tool makes.
    if (::mkdir(path.c_str(), kNewFolderMode) == 0) return true;
    return errno == EEXIST && IsFolder(path);
}

// The first of the folders that relName names below base (the last component too when it is a
// folder entry) that is a link or not a folder; "" when every existing one is a real folder.
std::string LinkOnTheWay(const std::string& base, const std::string& relName, bool lastIsFolder)
{
    std::vector<std::string> parts;
    if (!SplitRelative(relName, parts)) return relName;
    std::string path = base;
    const size_t folders = lastIsFolder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folders; ++i) {
        path = Join(path, parts[i]);
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return std::string();  // made below as a real folder
            return path;
        }
        if (!S_ISDIR(st.st_mode)) return path;
    }
    return std::string();
}

// A temporary folder of the manager, empty at start; removed by the owner's end of scope.
class CScratchFolder
{
public:
    explicit CScratchFolder(const char* name)
    {
        if (!theTmpFiles) return;
        m_number = theTmpFiles->CreateTmpDir(name);
        if (m_number >= 0) {
            // A folder of that name left by an earlier run starts empty.
            theTmpFiles->Delete(m_number);
            m_number = theTmpFiles->CreateTmpDir(name);
        }
        if (m_number >= 0) m_path = theTmpFiles->GetName(m_number);
    }
    ~CScratchFolder()
    {
        if (m_number >= 0 && theTmpFiles) theTmpFiles->Delete(m_number);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    int m_number = -1;
    std::string m_path;
};

// A crc.ini the user already keeps in a folder being packed: moved beside the folder (a rename, so
// nothing is copied and it cannot be packed) while the creator's own crc.ini is written and packed,
// and put back afterwards, also when packing fails.
class CKeptCrcIni
{
public:
    explicit CKeptCrcIni(const std::string& folder)
    {
        std::string dir = folder;
        while (dir.size() > 1 && IsSep(dir.back())) dir.pop_back();
        m_path = Join(dir, "crc.ini");
        struct stat st{};
        if (::lstat(m_path.c_str(), &st) != 0) {
            m_ok = errno == ENOENT;
            if (!m_ok) m_error = "Cannot read " + m_path + ": " + std::strerror(errno);
            return;
        }
        std::string parent = FolderPart(dir);
        if (parent.empty()) parent = ".";
        std::string name = Join(parent, "." + BaseName(dir) + ".crc.ini.kept-XXXXXX");
        // The reserved name takes the user's entry by rename: a folder over an empty folder, anything
        // else over an empty file.
        bool reserved;
        if (S_ISDIR(st.st_mode)) {
            reserved = ::mkdtemp(name.data()) != nullptr;
        } else {
            const int fd = ::mkstemp(name.data());
            reserved = fd >= 0 && ::close(fd) == 0;
        }
        if (!reserved) {
            m_error = "Cannot keep " + m_path + " aside: " + std::strerror(errno);
            return;
        }
        if (::rename(m_path.c_str(), name.c_str()) != 0) {
            m_error = "Cannot keep " + m_path + " aside: " + std::strerror(errno);
            if (S_ISDIR(st.st_mode)) ::rmdir(name.c_str());
            else ::unlink(name.c_str());
            return;
        }
        m_kept = name;
        m_ok = true;
    }
    ~CKeptCrcIni() { Restore(); }
    CKeptCrcIni(const CKeptCrcIni&) = delete;
    CKeptCrcIni& operator=(const CKeptCrcIni&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Error() const { return m_error; }
    // Whatever stands at the name now is the creator's; the user's entry replaces it.
    bool Restore()
    {
        if (m_kept.empty()) return true;
        ::unlink(m_path.c_str());
        if (::rename(m_kept.c_str(), m_path.c_str()) != 0) {
            m_error = "The folder's own crc.ini is kept as " + m_kept;
            return false;
        }
        m_kept.clear();
        return true;
    }

private:
    std::string m_path, m_kept, m_error;
    bool m_ok = false;
};

}  // namespace

CArchiveCreatorEngine::CArchiveCreatorEngine(IArchiveCreatorView* view) : m_view(view ? view : &m_defaultView) {}

int CArchiveCreatorEngine::Message(const std::string& text, const std::string& title, unsigned type)
{
    m_lastText = text;
    if (m_commandLine) return HB_IDOK;
    return m_view->MessageBox(text, title, type);
}

std::string CArchiveCreatorEngine::CreateCode()
{
    SecretBuffer key;
    if (!BuildArchiveKey(key.data)) return std::string();
    return key.data;
}

std::string CArchiveCreatorEngine::UnpackCode() { return CSettings::Get("UnpackCode"); }

int CArchiveCreatorEngine::CheckAccessCode(const std::string& typed)
{
    const std::string create = CreateCode(), unpack = UnpackCode();
    if (!create.empty() && typed == create) m_mode = kCreate;
    else if (!unpack.empty() && typed == unpack) m_mode = kUnpack;
    else {
        if (m_commandLine) m_result = kErrGeneral;
        return kLocked;
    }
    return m_mode;
}

std::string CArchiveCreatorEngine::ReadModelKeyword(const std::string& folder)
{
    char buf[40];
    GetPrivateProfileStringA("Upgrade", "adapter", "", buf, sizeof buf, Join(folder, "upgrade.ini").c_str());
    return buf;
}

int CArchiveCreatorEngine::AddFolder() { return AddFolder(folderText); }

int CArchiveCreatorEngine::AddFolder(const std::string& folder)
{
    const std::string keyword = ReadModelKeyword(folder);
    if (keyword.empty()) {
        Message("This folder doesn't contain valid 'upgrade.ini'", kTitle, HB_OK | HB_ICONERROR);
        return m_result;
    }
    if (m_folders.empty()) {
        m_firstKeyword = keyword;
    } else if (keyword != m_firstKeyword) {
        char text[512];
        std::snprintf(text, sizeof text, "First added folder is %s, but this is %s.\n It cannot be added to list",
                      m_firstKeyword.c_str(), keyword.c_str());
        Message(text, kTitle, HB_OK | HB_ICONERROR);
        m_result = kErrGeneral;
        return m_result;
    }
    m_folders.push_back(folder);
    if (!m_commandLine) folderText.clear();
    m_view->FoldersChanged();
    return m_result;
}

void CArchiveCreatorEngine::RemoveFolder(int index)
{
    if (index < 0 || index >= static_cast<int>(m_folders.size())) return;
    m_folders.erase(m_folders.begin() + index);
    m_view->FoldersChanged();
}

void CArchiveCreatorEngine::ClearFolders()
{
    m_folders.clear();
    m_firstKeyword.clear();
    m_view->FoldersChanged();
}

int CArchiveCreatorEngine::CreateOrUnpack()
{
    m_stop = false;
    m_view->SetProgress(0);
    if (m_mode == kUnpack) m_result = Unpack(folderText, archiveName);
    else if (m_mode == kCreate) m_result = Create();
    else m_result = kErrGeneral;
    return m_result;
}

int CArchiveCreatorEngine::PlanInnerArchives(const char* table, CVersionIni& manifest,
                                             std::vector<tagRar5NewMember>& members)
{
    std::set<std::string> names;
    for (const auto& folder : m_folders) {
        std::string name;
        if (manifest.AddArchive(folder, name) != 0) {
            m_lastText = "Folder " + folder + " is not of model " + m_firstKeyword;
            return -1;
        }
        // The name is a member of the outer archive.
        if (!IsPlainName(name) || !names.insert(text::Lower(name)).second) {
            m_lastText = IsPlainName(name) ? "Two input folders give the archive " + name
                                           : "Folder name not usable: " + folder;
            return -1;
        }
        // Written straight into its member when the outer archive reaches it.
        members.push_back({name, std::string(), [this, folder, table](CByteSink& sink) {
                               return PackInner(folder, sink, table);
                           }});
    }
    return 0;
}

bool CArchiveCreatorEngine::PackInner(const std::string& folder, CByteSink& sink, const char* table)
{
    CKeptCrcIni users(folder);
    if (!users.Ok()) {
        m_lastText = users.Error();
        return false;
    }
    NoteSkipped(folder);
    CCrcIni crc;
    crc.SetFolder(folder);
    // Without its checksum list the archive would make every later upgrade send every file. Its
    // parts are summed while the inner archive begins: crc.ini's entry (the first, unless a part's
    // name sorts before it) waits for the sums, the entries after it are read and enciphered meanwhile.
    const int started = crc.Start(folder);
    CStoppableSink stoppable(sink, m_stop);
    const tagAwaitedFile awaited{"crc.ini", [&crc] { return crc.Finish() != -1; }};
    const int ok = started != -1 && TPack_WriteArchive(folder.c_str(), stoppable, table,
                                                       [this](int percent) { m_view->SetProgress(percent); }, awaited);
    const int crcResult = crc.Finish();
    // The folder is left as it was found; a file that could not be written whole is removed too.
    if (crcResult != 1) crc.Delete();
    if (!ok) m_lastText = crcResult == -1 ? crc.GetLastError() : TPackText();
    if (!users.Restore()) {
        m_lastText = users.Error();
        return false;
    }
    return ok != 0;
}

void CArchiveCreatorEngine::NoteSkipped(const std::string& folder)
{
    std::vector<tagTreeNode> nodes;
    std::vector<std::string> skipped;
    std::string error;
    CFolderTree::List(folder, nodes, error, &skipped);
    for (const auto& rel : skipped) m_notes.push_back("Skipped (not a plain file or folder): " + Join(folder, rel));
}

int CArchiveCreatorEngine::Create()
{
    m_lastText.clear();
    m_notes.clear();
    if (m_folders.empty()) return kErrNoFolders;
    SecretBuffer table, password;
    if (!GetArchiveKeyTable(table.data) || !BuildArchiveKey(password.data)) {
        Message("The archive key setting is not valid", kPackTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    // Inner archives, manifest and file list are made in a private folder, so nothing beside the
    // archive is overwritten or left behind.
    CScratchFolder stage("packfiles");
    if (stage.Path().empty()) {
        Message("Cannot create a temporary folder", kPackTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    CVersionIni manifest;
    manifest.SetPath(Join(stage.Path(), "version.ini"));
    if (manifest.Create() != 0) {
        Message("Cannot write version.ini", kPackTitle, HB_OK | HB_ICONERROR);
        return kErrInner;
    }
    manifest.WriteAdapter(m_firstKeyword);
    std::vector<tagRar5NewMember> members;
    if (PlanInnerArchives(table.data, manifest, members) != 0) {
        manifest.Close();
        Message(m_lastText.substr(0, 80), kPackTitle, HB_OK | HB_ICONERROR);
        return kErrInner;
    }
    if (manifest.Close() != 0) {
        Message("Cannot write version.ini", kPackTitle, HB_OK | HB_ICONERROR);
        return kErrInner;
    }
    members.push_back({"version.ini", manifest.GetPath(), {}});
    // A member whose inner archive fails is told apart from a failure of the outer archive.
    bool innerFailed = false;
    for (auto& m : members) {
        if (!m.source) continue;
        m.source = [make = std::move(m.source), &innerFailed](CByteSink& sink) {
            const bool ok = make(sink);
            innerFailed = innerFailed || !ok;
            return ok;
        };
    }
    CRar5Writer writer;
    if (writer.AddMembers(archiveName, members, password.data) != 0) {
        // The writer removed its unfinished file; the target name holds what it held before.
        if (m_stop) {
            m_lastText = "Stopped: no archive was written";
            return kErrStopped;
        }
        Message(innerFailed ? m_lastText.substr(0, 80) : std::string(writer.GetLastError()), kPackTitle,
                HB_OK | HB_ICONERROR);
        return innerFailed ? kErrInner : kErrOuter;
    }
    m_view->SetProgress(100);
    Message(TPackText(), kPackTitle, HB_OK | HB_ICONINFORMATION);
    m_lastText = "Archive created: " + archiveName;
    return kOk;
}

bool CArchiveCreatorEngine::UnpackInner(CUpgradeArchive& outer, const std::string& innerName,
                                        const std::string& target, const std::string& table)
{
    // Read in place in the outer archive, whose members were all checked when it was opened.
    std::string err;
    std::unique_ptr<CReadView> view = outer.View(innerName, err);
    if (!view) {
        m_lastText = innerName + ": " + err;
        return false;
    }
    if (!TPack_LoadArchiveView(std::move(view), table.c_str())) {
        m_lastText = innerName + ": " + TPackText();
        TPack_UnloadArchive();
        return false;
    }
    int count = 0;
    const uint64_t total = TPack_GetArchPartSize(nullptr, &count);
    // A link already in the output folder would take the members somewhere else.
    const std::string outFolder = FolderPart(target), base = BaseName(target);
    if (const std::string link = LinkOnTheWay(outFolder, base, true); !link.empty()) {
        m_lastText = "Refused: " + link + " is a link or not a folder";
        TPack_UnloadArchive();
        return false;
    }
    if (!MakeFolder(target)) {
        m_lastText = "Cannot create folder " + target;
        TPack_UnloadArchive();
        return false;
    }
    m_folders.push_back(target);
    m_view->FoldersChanged();
    // Names are checked and folders made in archive order first; the files up to the first refusal
    // are then written several at a time.
    char name[1024];
    uint64_t size = 0;
    int isFolder = 0;
    bool ok = true;
    std::string refusal;
    std::vector<tagTPackJob> jobs;
    std::vector<uint64_t> sizes;
    int pos = TPack_GetFirstArchFile(nullptr, name, &size, &isFolder, sizeof name);
    while (ok && pos >= 0) {
        // The reader refuses names that leave the archive; checked again where they become paths.
        const std::string dest = SafeJoin(target, name);
        const std::string link = dest.empty() ? std::string() : LinkOnTheWay(target, name, isFolder != 0);
        if (dest.empty()) {
            refusal = std::string("Bad name in archive: ") + name;
            ok = false;
        } else if (!link.empty()) {
            refusal = std::string("Refused ") + name + ": " + link + " is a link or not a folder";
            ok = false;
        } else if (isFolder) {
            if (!MakeFolder(dest)) {
                refusal = "Cannot create folder " + dest;
                ok = false;
            }
        } else {
            jobs.push_back({pos, dest});
            sizes.push_back(size);
        }
        if (ok) pos = TPack_GetNextArchFile(pos, nullptr, name, &size, &isFolder, sizeof name);
    }
    if (ok && pos == -2) {
        refusal = innerName + ": " + TPackText();
        ok = false;
    }
    uint64_t copied = 0;
    const bool written = TPack_ExtractArchiveFiles(jobs, [&](size_t job) {
        copied += sizes[job];
        m_view->SetProgress(total ? static_cast<int>(copied * 100 / total) : 100);
    });
    // A file before the refusal that cannot be written is what stopped the unpack.
    if (!written) m_lastText = innerName + ": " + TPackText();
    else if (!ok) m_lastText = refusal;
    ok = ok && written;
    TPack_UnloadArchive();
    return ok;
}

int CArchiveCreatorEngine::Unpack(const std::string& outFolder, const std::string& archive)
{
    m_lastText.clear();
    m_unpacked = 0;
    m_folders.clear();
    m_view->FoldersChanged();
    SecretBuffer table;
    if (!GetArchiveKeyTable(table.data)) {
        Message("The archive key setting is not valid", kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    CScratchFolder tmp("creatorfiles");
    if (tmp.Path().empty()) {
        Message("Cannot create a temporary folder", kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    std::string err;
    CUpgradeArchive outer;
    if (outer.Open(archive, err) != 0) {
        Message("Cannot unpack " + archive + ": " + err, kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    CVersionIni manifest;
    manifest.SetPath(Join(tmp.Path(), "version.ini"));
    if (!outer.Has("version.ini")) {
        Message("The archive holds no version.ini", kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    if (outer.ExtractVersionIni(manifest.GetPath(), err) != 0) {
        Message("Cannot unpack " + archive + ": " + err, kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    const int count = manifest.GetArchivesCount();
    if (count > kMaxArchives) {
        Message("The manifest names too many archives", kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    if (!outFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(outFolder, ec);
    }
    int failed = 0;
    std::string firstError;
    for (int n = 1; n <= count; ++n) {
        if (m_stop) {
            m_lastText = "Stopped after " + std::to_string(m_unpacked) + " of " + std::to_string(count) + " archives";
            return kErrStopped;
        }
        m_view->SetProgress(0);
        std::string path;
        manifest.GetArchivePath(n, path);
        std::string base = BaseName(path);
        if (base.size() > 4 && text::IEquals(base.substr(base.size() - 4), ".bin")) base.resize(base.size() - 4);
        bool ok = false;
        if (path.empty() || !IsPlainName(base)) {
            m_lastText = "Bad archive name in the manifest: " + manifest.GetArchiveName(n).substr(0, 60);
        } else {
            // Each inner archive gets a folder of its own under the output folder.
            ok = UnpackInner(outer, BaseName(path), Join(outFolder, base), table.data);
        }
        if (ok) ++m_unpacked;
        else if (failed++ == 0) firstError = m_lastText;
    }
    char text[256];
    if (failed) {
        std::snprintf(text, sizeof text, "Unpacked %d of %d archives.\n%s", m_unpacked, count, firstError.c_str());
        Message(text, kTitle, HB_OK | HB_ICONERROR);
        return kErrGeneral;
    }
    std::snprintf(text, sizeof text, "Unpacked %d archives", m_unpacked);
    Message(text, kTitle, HB_OK | HB_ICONINFORMATION);
    return kOk;
}

int CArchiveCreatorEngine::RunCommandLine(const std::string& cmdLine)
{
    m_commandLine = true;
    m_result = kOk;
    CheckAccessCode(CreateCode());
    if (m_result != kOk) return kErrGeneral;
    std::string archive, folder;
    if (!CCommandLine::KeyValue(cmdLine, "-t:", archive) || archive.empty()) {
        m_lastText = "No archive name (-t:)";
        return kErrGeneral;
    }
    archiveName = archive;
    if (!CCommandLine::KeyValue(cmdLine, "-l:", folder) || folder.empty()) {
        m_lastText = "No folder (-l:)";
        return kErrGeneral;
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    while (dir) {
        dirent* e = ::readdir(dir.get());
        if (!e) break;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const std::string sub = Join(folder, e->d_name);
        if (!IsFolder(sub)) continue;
        folderText = sub;
        if (AddFolder(sub) != kOk) return m_result;
    }
    if (m_folders.empty()) {
        // Said here: Create would start by clearing the text.
        m_lastText = "No upgrade folder in " + folder;
        m_result = kErrNoFolders;
        return m_result;
    }
    return CreateOrUnpack();
}
