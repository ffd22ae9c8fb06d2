#include "archive/tpack/FolderSum.h"

#include "archive/FastCrc.h"
#include "archive/tpack/FileCrcCache.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

// Small enough to stay in the core's own cache between the copy and the checksum.
constexpr size_t kBuffer = 256 * 1024;
// Past this the memory, not the processors, sets the pace.
constexpr unsigned kMaxThreads = 12;

struct tagPiece
{
    size_t node = 0;
    uint64_t offset = 0, length = 0;
    bool last = false;  // read on to the end of the file, wherever it now is
};

struct tagPieceSum
{
    bool opened = false, whole = false, stated = false;
    uint32_t crc = 0;
    uint64_t bytes = 0;
    struct stat before {}, after {};
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// whole: the piece was read to its end (the last one to the end of the file), no read failed.
void ReadPiece(const std::string& path, const tagPiece& p, std::vector<unsigned char>& buf, tagPieceSum& s)
{
    const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return;
    s.opened = true;
    s.stated = ::fstat(fd.Get(), &s.before) == 0;
    for (uint64_t at = p.offset;;) {
        const size_t want = p.last ? buf.size() : static_cast<size_t>(std::min<uint64_t>(buf.size(), p.offset + p.length - at));
        if (want == 0) {
            s.whole = true;
            break;
        }
        const ssize_t r = ::pread(fd.Get(), buf.data(), want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // The end of the file: where the last piece ends; before a middle piece's end, the file shrank.
            s.whole = r == 0 && p.last;
            break;
        }
        s.crc = fastcrc::Update(s.crc, buf.data(), static_cast<size_t>(r));
        s.bytes += static_cast<uint64_t>(r);
        at += static_cast<uint64_t>(r);
    }
    s.stated = s.stated && ::fstat(fd.Get(), &s.after) == 0;
}

}  // namespace

std::vector<tagFileSum> foldersum::Sum(const std::string& root, const std::vector<tagTreeNode>& nodes, uint64_t piece)
{
    piece = std::max<uint64_t>(piece, 1);
    std::vector<tagPiece> pieces;
    std::vector<size_t> first(nodes.size() + 1, 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        first[i] = pieces.size();
        if (nodes[i].isDir) continue;
        // As listed; the last piece reads on, so a file that grew since is read whole anyway.
        const uint64_t count = std::max<uint64_t>(1, (nodes[i].size + piece - 1) / piece);
        for (uint64_t k = 0; k < count; ++k) pieces.push_back({i, k * piece, piece, k + 1 == count});
    }
    first[nodes.size()] = pieces.size();

    std::vector<tagPieceSum> sums(pieces.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<unsigned char> buf(kBuffer);
        for (size_t k; (k = next++) < pieces.size();)
            ReadPiece(root + "/" + nodes[pieces[k].node].rel, pieces[k], buf, sums[k]);
    };
    const unsigned threads = static_cast<unsigned>(
        std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads), std::max<size_t>(pieces.size(), 1)));
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
    }

    std::vector<tagFileSum> out(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].isDir) continue;
        const tagPieceSum& head = sums[first[i]];
        tagFileSum& f = out[i];
        f.opened = true;
        bool unchanged = true;
        uLong crc = 0;
        for (size_t k = first[i]; k < first[i + 1]; ++k) {
            const tagPieceSum& s = sums[k];
            f.opened = f.opened && s.opened;
            unchanged = unchanged && s.whole && s.stated && SameFile(s.before, head.before) && SameFile(s.after, head.before);
            crc = k == first[i] ? s.crc : crc32_combine(crc, s.crc, static_cast<z_off_t>(s.bytes));
            f.bytes += s.bytes;
        }
        f.crc = static_cast<uint32_t>(crc);
        // Kept for the inner archive's headers only when every piece saw the very file, as it was.
        if (f.opened && unchanged && static_cast<uint64_t>(head.before.st_size) == f.bytes)
            CFileCrcCache::Put(head.before, f.crc);
    }
    return out;
}
