#include "archive/tpack/TPackWriter.h"

#include "archive/tpack/FolderTree.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

struct ProgressState
{
    const std::function<void(int)>* fn;
    int last;
};

void OnProgress(zip_t*, double done, void* ud)
{
    auto* st = static_cast<ProgressState*>(ud);
    const int percent = static_cast<int>(done * 100.0 + 0.5);
    if (percent != st->last && *st->fn) {
        st->last = percent;
        (*st->fn)(percent);
    }
}

// libzip writes nothing for an archive without entries; an empty folder still gives an archive.
bool WriteEmptyZip(const std::string& path, std::string& error)
{
    static const unsigned char eocd[22] = {'P', 'K', 5, 6};
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "Cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::write(fd, eocd, sizeof eocd) == static_cast<ssize_t>(sizeof eocd);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        error = "Cannot write " + path;
        return false;
    }
    return true;
}

// Whether deflate pays for a file, judged on its first block as a fast deflate packs it: data that
// is already packed (images, archives, firmware) stays above the bar and is stored instead.
constexpr size_t kProbeBytes = 64 * 1024;
constexpr double kPaysBelow = 0.95;   // packed size / plain size
// zlib's level 3: text and web pages pack within a few percent of level 6 in half its time.
constexpr int kDeflateLevel = 3;

bool DeflatePays(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;   // libzip reports the failure when it reads the file
    std::vector<unsigned char> plain(kProbeBytes);
    ssize_t got = 0;
    for (;;) {
        const ssize_t r = ::read(fd, plain.data() + got, plain.size() - static_cast<size_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
        if (static_cast<size_t>(got) == plain.size()) break;
    }
    ::close(fd);
    // Too small to tell: deflate as before.
    if (got < 512) return true;
    uLongf packedSize = compressBound(static_cast<uLong>(got));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, plain.data(), static_cast<uLong>(got), 1) != Z_OK) return true;
    return static_cast<double>(packedSize) < kPaysBelow * static_cast<double>(got);
}

}  // namespace

bool CTPackWriter::Create(const std::string& folder, const std::string& archivePath, const std::string& key,
                          const std::function<void(int)>& progress)
{
    m_error.clear();
    m_files = 0;
    if (key.empty()) {
        m_error = "No archive key";
        return false;
    }
    std::vector<tagTreeNode> nodes;
    if (!CFolderTree::List(folder, nodes, m_error)) return false;
    for (const auto& n : nodes) {
        // "\" separates names at the interface, so it cannot be part of one.
        if (n.rel.find('\\') != std::string::npos) {
            m_error = "File name with \\ cannot be packed: " + n.rel;
            return false;
        }
    }
    if (nodes.empty()) {
        if (!WriteEmptyZip(archivePath, m_error)) return false;
        if (progress) progress(100);
        return true;
    }

    int zerr = 0;
    zip_t* za = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, zerr);
        m_error = "Cannot create " + archivePath + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    auto fail = [&](const std::string& what) {
        m_error = what + ": " + zip_strerror(za);
        zip_discard(za);
        return false;
    };
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const auto& n : nodes) {
        if (n.isDir) {
            if (zip_dir_add(za, n.rel.c_str(), ZIP_FL_ENC_GUESS) < 0) return fail("Cannot add folder " + n.rel);
            ++m_files;
            continue;
        }
        zip_source_t* src = zip_source_file(za, (root + "/" + n.rel).c_str(), 0, -1);
        if (!src) return fail("Cannot read " + n.rel);
        const zip_int64_t idx = zip_file_add(za, n.rel.c_str(), src, ZIP_FL_ENC_GUESS);
        if (idx < 0) {
            zip_source_free(src);
            return fail("Cannot add " + n.rel);
        }
        const bool deflate = DeflatePays(root + "/" + n.rel);
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                     deflate ? kDeflateLevel : 0) < 0)
            return fail("Cannot set compression of " + n.rel);
        if (zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, key.c_str()) < 0)
            return fail("Cannot encipher " + n.rel);
        ++m_files;
    }
    ProgressState ps{&progress, -1};
    zip_register_progress_callback_with_state(za, 0.01, OnProgress, nullptr, &ps);
    if (zip_close(za) < 0) return fail("Cannot write " + archivePath);
    return true;
}
