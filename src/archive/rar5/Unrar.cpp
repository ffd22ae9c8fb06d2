/*
 * Checks the name arguments, then runs a fresh reader through open and extraction for each call.
 * The reader is gone when the call returns, so only its text outlives it, in a per-thread buffer
 * that a later query copies out. That query must therefore come from the thread that made the
 * call.
 */
#include "archive/rar5/Unrar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/rar5/Rar5Reader.h"

namespace {

// Each thread sees the text of its own last call, as the worker and the window both extract.
thread_local char t_lastError[CRar5Reader::kMaxErrorText + 1] = "All OK";

// Copies the text, since the reader that owns it is destroyed when the caller returns; snprintf
// cuts it to the buffer and terminates it.
void Keep(const char* text)
{
    std::snprintf(t_lastError, sizeof t_lastError, "%s", text);
}

bool Bad(const char* s)
{
    return s == nullptr || *s == '\0';
}

}  // namespace

int UnrarSpecFile2(const char* archive, const char* member, const char* destFile, const char* password)
{
    if (Bad(archive) || Bad(member) || Bad(destFile)) {
        Keep("Missing archive, member or destination name");
        return kRar5ErrGeneral;
    }
    CRar5Reader reader;
    int rc = reader.Open(archive);
    // Extraction runs only on an opened archive; otherwise the code from Open is what the caller
    // gets.
    if (rc == kRar5Ok) rc = reader.ExtractToFile(member, destFile, password);
    Keep(reader.GetLastError());
    return rc;
}

int UnrarSpecFile(const char* archive, const char* member, const char* destFolder, const char* password)
{
    if (Bad(archive) || Bad(member) || Bad(destFolder)) {
        Keep("Missing archive, member or destination name");
        return kRar5ErrGeneral;
    }
    CRar5Reader reader;
    int rc = reader.Open(archive);
    if (rc == kRar5Ok) rc = reader.ExtractMember(member, destFolder, password);
    Keep(reader.GetLastError());
    return rc;
}

int UnrarFiles(const char* archive, const char* destFolder, const char* password)
{
    if (Bad(archive) || Bad(destFolder)) {
        Keep("Missing archive or destination name");
        return kRar5ErrGeneral;
    }
    CRar5Reader reader;
    int rc = reader.Open(archive);
    if (rc == kRar5Ok) rc = reader.ExtractAll(destFolder, password);
    Keep(reader.GetLastError());
    return rc;
}

int GetLastUnrarErr(char* buf, int size)
{
    if (buf == nullptr || size <= 0) return 0;
    // One byte is reserved for the terminator: with size 4, "All OK" becomes "All" and the answer
    // is 3.
    const size_t n = std::min(std::strlen(t_lastError), static_cast<size_t>(size - 1));
    std::memcpy(buf, t_lastError, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}
