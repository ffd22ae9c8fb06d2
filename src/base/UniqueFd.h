#pragma once
// The one set of holders for what the system hands out to be closed: a POSIX file descriptor
// (CUniqueFd), a stdio file (CUniqueFile) and an open folder (CUniqueDir). A holder closes what it
// holds when it goes out of scope; where the result of closing matters (a file just written),
// the caller closes it itself and checks.
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <unistd.h>

class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    ~CUniqueFd() { Reset(); }
    CUniqueFd(CUniqueFd&& o) noexcept : m_fd(o.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& o) noexcept
    {
        if (this != &o) Reset(o.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    // Closes now: false when closing failed (data written may be lost); true when nothing was held.
    bool Close()
    {
        const int fd = Release();
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd = -1;
};

struct FileCloser { void operator()(FILE* f) const { if (f) std::fclose(f); } };
struct DirCloser { void operator()(DIR* d) const { if (d) ::closedir(d); } };

using CUniqueFile = std::unique_ptr<FILE, FileCloser>;
using CUniqueDir = std::unique_ptr<DIR, DirCloser>;
