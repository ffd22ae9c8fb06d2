#pragma once
// The archive library of the inner archives and enciphered configuration files.
// Inner archives are ZIP files with AES-256 entries whose password is the stored key table; names at
// this interface use "\" separators, a part is a folder at the archive's top level. One archive is
// open at a time for the whole process. The last failure text is kept per thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ReadView.h"
#include "archive/tpack/TPackWriter.h"

// Non-zero (1) when the archive is open and the key opens its entries; 0 otherwise.
int TPack_LoadArchive(const char* path, const char* key);
// The same for an archive read in place through view (a member of the outer archive), which the
// library keeps until the archive is unloaded.
int TPack_LoadArchiveView(std::unique_ptr<CReadView> view, const char* key);
void TPack_UnloadArchive();
// Size in bytes of a member, of a part (every file under it), or of the whole archive (name null or
// empty); *count = its number of files. Selects it for GetFirst/GetNext. Unknown name: 0, count 0,
// nothing selected.
uint64_t TPack_GetArchPartSize(const char* name, int* count);
// The member's bytes into buffer (at most capacity - 1 of them, so that a zeroed buffer stays a
// text). Non-zero when the whole member was read.
int TPack_GetArchFileMem(const char* name, char* buffer, uint64_t capacity);
// The member written to destination. Non-zero when written; a failed write leaves the destination
// as it was.
int TPack_GetArchiveFile(const char* destination, const char* name);
// The member's bytes handed to sink as they are deciphered, as extraction checks them; sink answers
// false to stop. Non-zero only when the whole member was read and checked (the bytes already handed
// on may be a part). Holds the archive while it runs: other calls wait.
int TPack_StreamArchiveFile(const char* name, const std::function<bool(const char* data, size_t size)>& sink);
// Reads the member whole and checks it as extraction does, handing nothing on (a stored member is
// authenticated without being deciphered); goOn, when given, is asked now and then and false breaks
// the reading off. Non-zero when the member is sound. Holds the archive while it runs.
int TPack_CheckArchiveFile(const char* name, const std::function<bool()>& goOn = {});
// The same through a second reading of the loaded archive, so that the other calls go on meanwhile
// (one such call at a time; they wait for each other).
int TPack_StreamArchiveFileAside(const char* name, const std::function<bool(const char* data, size_t size)>& sink);
// Entries of the selection, a folder always before the files in it. A file entry is written to
// destination (when given); name receives "part\path" (at most nameCapacity - 1 characters).
// Answers the position (>= 0), -1 after the last entry, -2 on a failure (last error set).
int TPack_GetFirstArchFile(const char* destination, char* name, uint64_t* size, int* isFolder,
                           unsigned nameCapacity = 128);
int TPack_GetNextArchFile(int position, const char* destination, char* name, uint64_t* size, int* isFolder,
                          unsigned nameCapacity = 128);
// A file of the selection to write: its position as GetFirst/GetNext answer it, and where to.
struct tagTPackJob
{
    int position = -1;
    std::string destination;
};
// Each job's file written as TPack_GetArchiveFile writes one, several files at once (workers 0:
// one per core, up to a few). done(job) is called on the calling thread as each is written (it
// must not call this library).
// Non-zero when all were written; otherwise no job is begun after the failure and the last error
// is that of the first failing job in the list. Holds the archive while it runs.
int TPack_ExtractArchiveFiles(const std::vector<tagTPackJob>& jobs, const std::function<void(size_t job)>& done,
                              unsigned workers = 0);
// The last failure (or status) text, cut to capacity - 1 characters; answers the length.
int TPack_GetLastError(char* buffer, int capacity);

// Progress of TPack_CreateArchive in percent (0 to 100).
using TPackProgress = std::function<void(int percent)>;
// Packs the folder's whole contents into archivePath. Non-zero when written.
int TPack_CreateArchive(const char* folder, const char* archivePath, const char* key,
                        const TPackProgress& progress = {});
// The same archive written to sink as it is made (into an outer archive's member), no file of its own.
// awaited: a file of the folder still being made, whose entry waits for it (TPackWriter.h).
class CByteSink;
int TPack_WriteArchive(const char* folder, CByteSink& sink, const char* key, const TPackProgress& progress = {},
                       const tagAwaitedFile& awaited = {});

// Resets the running checksum that TPack_FolderCrc32 continues.
void TPack_InitNewCrc32();
// Checksum over the folder's relative paths and file contents in sorted order (independent of the
// order the file system lists them); *size = total bytes of its files.
uint32_t TPack_FolderCrc32(const char* folder, uint64_t* size);

// Enciphered configuration files (AES-256-GCM behind a magic header), keyed by the archive key table
// of the settings file. Each answers 0 on success, -1 on failure.
int TPack_EncryptFile(const char* destination, const char* source);
int TPack_DecryptFile(const char* destination, const char* source);
// 0 only when TPack_DecryptFile would accept the file.
int TPack_CheckEncryptedFile(const char* path);
