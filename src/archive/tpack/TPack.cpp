/*
 * Offers one process-wide archive for reading, plus archive writing, single-file encryption and a
 * folder checksum, as plain functions that answer with status numbers. A load opens the shared
 * reader under g_lock; later calls find a member by name, or by position in the reader's
 * selection, and use it within the same holding of the lock. One streaming call prefers a second
 * reader with its own lock and falls back to the shared one. Writers and ciphers are local to
 * their call and take neither lock. Status texts and the running checksum are kept per thread, so
 * they must be fetched on the thread that made the call.
 */
#include "archive/tpack/TPack.h"

#include "archive/ArchiveKey.h"
#include "archive/tpack/FolderSum.h"
#include "archive/tpack/FolderTree.h"
#include "archive/tpack/TPackCipher.h"
#include "archive/tpack/TPackReader.h"
#include "archive/tpack/TPackWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <mutex>
#include <openssl/crypto.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The one archive of the process.
std::mutex g_lock;
// Guarded by g_lock. An index from Find or Selection is used before the lock is let go, since a
// load in between could put another archive under it.
CTPackReader g_archive;

// A second reading of the loaded archive, opened at its first use: a member streamed through it
// leaves the archive free for the other calls meanwhile.
struct tagAside
{
    std::mutex lock;  // taken after g_lock where both are held
    CTPackReader reader;
    // Copies from the load, because the second reading is opened later, when the caller's strings
    // may be gone. An empty path means there is nothing to open.
    std::string path, key;
    struct stat id{};  // the loaded file: the second reading must read the same one
    // Set before the first attempt, so a failed opening is not repeated for each streamed member;
    // ForgetAside clears it.
    bool tried = false;
};
tagAside g_aside;

// Not only errors: a load or a finished archive leaves its success text here too. Many successful
// calls leave it alone, so an old text can outlive them.
thread_local char t_error[80] = "";
// Carried from one TPack_FolderCrc32 to the next on the same thread, until TPack_InitNewCrc32.
thread_local uint32_t t_crc = 0;

// Texts longer than 79 characters are cut to leave room for the terminating zero.
void SetError(const std::string& text) { std::snprintf(t_error, sizeof t_error, "%s", text.c_str()); }

// Returns the key table as text up to its first zero byte, or an empty string when
// GetArchiveKeyTable refuses.
std::string KeyTable()
{
    char table[kArchiveKeyBuffer];
    if (!GetArchiveKeyTable(table)) return std::string();
    std::string s(table);
    std::memset(table, 0, sizeof table);
    return s;
}

// The step behind the first/next listing. Returns the position itself on success, -1 when there is
// no such position (the end of the listing, or no open archive), and -2 when the name does not fit
// or the extraction fails. Position counts within the selection; sel[position] turns it into an
// index of Entries().
int Entry(int position, const char* destination, char* name, uint64_t* size, int* isFolder, unsigned nameCapacity)
{
    std::lock_guard<std::mutex> g(g_lock);
    const auto& sel = g_archive.Selection();
    if (!g_archive.IsOpen() || position < 0 || position >= static_cast<int>(sel.size())) return -1;
    const auto& e = g_archive.Entries()[sel[position]];
    // Checked before anything is extracted, so a name that does not fit leaves no file behind. The
    // terminating zero counts: a name of 9 bytes needs a capacity of 10.
    if (!name || e.name.size() + 1 > nameCapacity) {
        SetError("Name too long: " + e.name);
        return -2;
    }
    std::memcpy(name, e.name.c_str(), e.name.size() + 1);
    if (size) *size = e.size;
    if (isFolder) *isFolder = e.isDir ? 1 : 0;
    // Without a destination the call only lists; a folder is reported but not created here.
    if (!e.isDir && destination && *destination && !g_archive.ExtractTo(sel[position], destination)) {
        SetError(g_archive.GetLastError());
        return -2;
    }
    return position;
}

// With g_aside.lock held.
void ForgetAside()
{
    g_aside.reader.Close();
    // Wiped before clear(), which only sets the length and would leave the key's bytes in the
    // memory.
    OPENSSL_cleanse(g_aside.key.data(), g_aside.key.size());
    g_aside.key.clear();
    g_aside.path.clear();
    g_aside.id = {};
    g_aside.tried = false;
}

// The change time is left out, so a rename or a change of permissions alone does not make it
// another file.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The second reading, opened when it can read the very file loaded; with g_aside.lock held.
CTPackReader* AsideReader()
{
    // Without a path, or after a failed attempt, this goes straight to the null answer and the
    // caller uses the loaded archive.
    if (!g_aside.reader.IsOpen() && !g_aside.tried && !g_aside.path.empty()) {
        g_aside.tried = true;
        struct stat now{};
        if (::stat(g_aside.path.c_str(), &now) == 0 && SameFile(now, g_aside.id))
            g_aside.reader.Open(g_aside.path, g_aside.key);
    }
    return g_aside.reader.IsOpen() ? &g_aside.reader : nullptr;
}

// The caller holds the lock belonging to reader, and sink runs under it: a sink that calls a
// function here taking the same lock would wait for itself.
int StreamFrom(CTPackReader& reader, const char* name, const std::function<bool(const char*, size_t)>& sink)
{
    const int i = name ? reader.Find(name) : -1;
    if (i < 0 || !sink || !reader.StreamTo(i, sink)) {
        SetError(i < 0 ? "No such file in archive: " + std::string(name ? name : "") : reader.GetLastError());
        return 0;
    }
    return 1;
}

}  // namespace

int TPack_LoadArchive(const char* path, const char* key)
{
    // Both locks are taken together, so the load waits for a member still being streamed through
    // the second reading.
    std::scoped_lock g(g_lock, g_aside.lock);
    ForgetAside();
    if (!path || !key || !g_archive.Open(path, key)) {
        SetError(path && key ? g_archive.GetLastError() : std::string("No archive or key"));
        return 0;
    }
    // Only a file that can be identified gets a second reading; if stat fails, path stays empty
    // and AsideReader opens nothing. The load itself still succeeds.
    if (::stat(path, &g_aside.id) == 0) {
        g_aside.path = path;
        g_aside.key = key;
    }
    SetError("Archive loaded");
    return 1;
}

int TPack_LoadArchiveView(std::unique_ptr<CReadView> view, const char* key)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!view || !key || !g_archive.Open(std::move(view), key)) {
        SetError(view && key ? g_archive.GetLastError() : std::string("No archive or key"));
        return 0;
    }
    SetError("Archive loaded");
    return 1;
}

void TPack_UnloadArchive()
{
    std::scoped_lock g(g_lock, g_aside.lock);
    ForgetAside();
    g_archive.Close();
}

int TPack_StreamArchiveFile(const char* name, const std::function<bool(const char*, size_t)>& sink)
{
    std::lock_guard<std::mutex> g(g_lock);
    return StreamFrom(g_archive, name, sink);
}

// g_lock is held for the whole check, goOn included, so other calls on the loaded archive wait
// until it ends.
int TPack_CheckArchiveFile(const char* name, const std::function<bool()>& goOn)
{
    std::lock_guard<std::mutex> g(g_lock);
    const int i = name ? g_archive.Find(name) : -1;
    if (i < 0 || !g_archive.Check(i, goOn)) {
        SetError(i < 0 ? "No such file in archive: " + std::string(name ? name : "") : g_archive.GetLastError());
        return 0;
    }
    return 1;
}

int TPack_StreamArchiveFileAside(const char* name, const std::function<bool(const char*, size_t)>& sink)
{
    std::unique_lock<std::mutex> a(g_aside.lock);
    // The lock is kept while streaming, so members streamed this way go one after another. A
    // failure in the second reading is final: it is not tried again on the loaded archive, as sink
    // may already have received part of the bytes.
    if (CTPackReader* reader = AsideReader()) return StreamFrom(*reader, name, sink);
    // No second reading (the file went or changed since it was loaded): the loaded one serves.
    a.unlock();
    // The second reading's lock had to go first: taking g_lock while holding it would reverse the
    // order the two are taken in.
    return TPack_StreamArchiveFile(name, sink);
}

// Without an open archive the size and count are both 0 and the text says why.
uint64_t TPack_GetArchPartSize(const char* name, int* count)
{
    std::lock_guard<std::mutex> g(g_lock);
    int n = 0;
    uint64_t size = 0;
    if (g_archive.IsOpen()) size = g_archive.Select(name ? name : "", n);
    else SetError("No archive open");
    if (count) *count = n;
    return size;
}

int TPack_GetArchFileMem(const char* name, char* buffer, uint64_t capacity)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (!buffer || capacity == 0) { SetError("No buffer"); return 0; }
    const int i = name ? g_archive.Find(name) : -1;
    uint64_t got = 0;
    // One byte is held back for the zero written below: with a capacity of 4096 at most 4095 bytes
    // are read, and the zero lands at index 4095 at the latest.
    if (i < 0 || !g_archive.ReadToMemory(i, buffer, capacity - 1, got)) {
        SetError(i < 0 ? "No such file in archive: " + std::string(name ? name : "") : g_archive.GetLastError());
        // Clears the whole buffer, so a failed read leaves no partial contents.
        std::memset(buffer, 0, capacity);
        return 0;
    }
    buffer[got] = '\0';
    return 1;
}

int TPack_GetArchiveFile(const char* destination, const char* name)
{
    std::lock_guard<std::mutex> g(g_lock);
    const int i = name ? g_archive.Find(name) : -1;
    if (i < 0 || !destination || !g_archive.ExtractTo(i, destination)) {
        SetError(i < 0 ? "No such file in archive: " + std::string(name ? name : "") : g_archive.GetLastError());
        return 0;
    }
    return 1;
}

// Holds g_lock until the extraction ends, so done must not call anything here that takes it.
int TPack_ExtractArchiveFiles(const std::vector<tagTPackJob>& jobs, const std::function<void(size_t)>& done,
                              unsigned workers)
{
    // More than this gains nothing: the page cache and the memory bus are shared by them all.
    constexpr unsigned kMaxExtractWorkers = 6;
    // hardware_concurrency may answer 0 when it cannot tell, which becomes 1 worker; 16 processors
    // give 6. A count given by the caller is passed on as it is.
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxExtractWorkers);
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_archive.IsOpen()) {
        SetError("No archive open");
        return 0;
    }
    const auto& sel = g_archive.Selection();
    std::vector<std::pair<int, std::string>> entries;
    entries.reserve(jobs.size());
    // All positions are checked and turned into entry indexes before the first file is written, so
    // one bad position or folder among the jobs means that nothing is extracted.
    for (const auto& job : jobs) {
        if (job.position < 0 || job.position >= static_cast<int>(sel.size()) || g_archive.Entries()[sel[job.position]].isDir) {
            SetError("No such file in archive");
            return 0;
        }
        entries.emplace_back(sel[job.position], job.destination);
    }
    if (!g_archive.ExtractMany(entries, workers, done)) {
        SetError(g_archive.GetLastError());
        return 0;
    }
    return 1;
}

int TPack_GetFirstArchFile(const char* destination, char* name, uint64_t* size, int* isFolder, unsigned nameCapacity)
{
    return Entry(0, destination, name, size, isFolder, nameCapacity);
}

int TPack_GetNextArchFile(int position, const char* destination, char* name, uint64_t* size, int* isFolder,
                          unsigned nameCapacity)
{
    // Takes the position the previous call returned. Without this test the -1 that ends a listing
    // would become 0 and start it over.
    if (position < 0) return -1;
    return Entry(position + 1, destination, name, size, isFolder, nameCapacity);
}

int TPack_GetLastError(char* buffer, int capacity)
{
    if (!buffer || capacity <= 0) return 0;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", t_error);
    // The length of what was copied, which is shorter than the text when the buffer is small.
    return static_cast<int>(std::strlen(buffer));
}

namespace {

// The status text of a written archive; 1.
int Created(const CTPackWriter& writer)
{
    char text[80];
    std::snprintf(text, sizeof text, "Archive created: %d entries", writer.GetFileCount());
    SetError(text);
    return 1;
}

}  // namespace

int TPack_CreateArchive(const char* folder, const char* archivePath, const char* key, const TPackProgress& progress)
{
    if (!folder || !archivePath || !key) {
        SetError("No folder, archive or key");
        return 0;
    }
    CTPackWriter writer;
    if (!writer.Create(folder, archivePath, key, progress)) {
        SetError(writer.GetLastError());
        return 0;
    }
    return Created(writer);
}

// Like TPack_CreateArchive, but the bytes go to the caller's sink instead of a file at a path.
int TPack_WriteArchive(const char* folder, CByteSink& sink, const char* key, const TPackProgress& progress,
                       const tagAwaitedFile& awaited)
{
    if (!folder || !key) {
        SetError("No folder or key");
        return 0;
    }
    CTPackWriter writer;
    if (!writer.Write(folder, sink, key, progress, awaited)) {
        SetError(writer.GetLastError());
        return 0;
    }
    return Created(writer);
}

void TPack_InitNewCrc32() { t_crc = 0; }

// Continues this thread's checksum, so several folders can be summed as one sequence. The order of
// the listing matters: the same files in another order give another value. size receives the bytes
// of file contents only, without the names.
uint32_t TPack_FolderCrc32(const char* folder, uint64_t* size)
{
    uint64_t total = 0;
    std::vector<tagTreeNode> nodes;
    std::string error;
    if (!folder || !CFolderTree::List(folder, nodes, error)) SetError(error);
    const std::string root = folder ? folder : "";
    // The files' own checksums are made at once by several threads and then joined in order: the
    // result is the one checksum over everything in sequence.
    const std::vector<tagFileSum> sums = foldersum::Sum(root, nodes);
    uLong crc = t_crc;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const auto& n = nodes[i];
        // The name as the archive knows it, then the kind, then the contents.
        std::string name = n.rel;
        for (auto& c : name)
            if (c == '/') c = '\\';
        // The zero ends the name, so that name and kind cannot run together: the file a/b.txt adds
        // the 7 bytes of a\b.txt, a zero and F, 9 bytes in all.
        name.push_back('\0');
        name.push_back(n.isDir ? 'D' : 'F');
        crc = crc32(crc, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
        if (n.isDir) continue;
        if (!sums[i].opened) {
            SetError("Cannot read " + n.rel);
            continue;
        }
        // Gives the value that running crc32 over the contents here would give, from the file's
        // own checksum and its length, without reading the file again.
        crc = crc32_combine(crc, sums[i].crc, static_cast<z_off_t>(sums[i].bytes));
        total += sums[i].bytes;
    }
    t_crc = static_cast<uint32_t>(crc);
    if (size) *size = total;
    return t_crc;
}

// This and the two functions below answer 0 for success and -1 for failure, unlike the archive
// calls above, where 1 is success and 0 failure.
int TPack_EncryptFile(const char* destination, const char* source)
{
    CTPackCipher cipher(KeyTable());
    if (!destination || !source || !cipher.Encrypt(destination, source)) {
        SetError(destination && source ? cipher.GetLastError() : std::string("No file"));
        return -1;
    }
    return 0;
}

int TPack_DecryptFile(const char* destination, const char* source)
{
    CTPackCipher cipher(KeyTable());
    if (!destination || !source || !cipher.Decrypt(destination, source)) {
        SetError(destination && source ? cipher.GetLastError() : std::string("No file"));
        return -1;
    }
    return 0;
}

int TPack_CheckEncryptedFile(const char* path)
{
    CTPackCipher cipher(KeyTable());
    if (!path || !cipher.Check(path)) {
        SetError(path ? cipher.GetLastError() : std::string("No file"));
        return -1;
    }
    return 0;
}
