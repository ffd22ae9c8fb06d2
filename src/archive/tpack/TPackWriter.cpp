/*
 * Packs a folder into a ZIP archive written front to back through a byte sink, so nothing already
 * written is ever revisited. Worker threads turn the files into finished entry bytes and hand them
 * to an ordered queue; the calling thread drains it in listing order, puts folder entries between
 * the files and notes where each entry starts. From those notes it writes the central directory
 * and the end records. Create wraps this in a temporary file that replaces the archive only on
 * success, while Write leaves the destination to its caller's sink.
 */
#include "archive/tpack/TPackWriter.h"

#include "archive/ByteSink.h"
#include "archive/tpack/FolderTree.h"
#include "archive/tpack/LittleEndian.h"
#include "archive/tpack/OrderedChunks.h"
#include "archive/tpack/Pbkdf2Sha1.h"
#include "archive/tpack/TPackEntryWriter.h"
#include "base/DurableReplace.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/rand.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Worker threads packing files at once, and the chunks each may hold ready: 8 MB, so that the
// next files are well begun when the consumer reaches them and one worker's pace (CTR and HMAC of
// the file being read out) does not become the stream's; on a busy machine a worker left without
// a processor for a while must not leave the outer member's cipher waiting (2 MB did).
constexpr unsigned kMaxWorkers = 4;
constexpr size_t kChunksPerEntry = 32;
constexpr uint32_t kEndSignature = 0x06054b50, kEnd64Signature = 0x06064b50, kLocator64Signature = 0x07064b50;
constexpr uint16_t kNeedsZip64 = 45;

using le::Put16;
using le::Put32;
using le::Put64;

// The end of the central directory; with the ZIP64 record and locator before it when a count,
// size or offset does not fit.
std::string EndRecords(uint64_t entries, uint64_t cdOffset, uint64_t cdSize, uint64_t zip64From)
{
    std::string out;
    // The limits themselves already count as too big: 0xFFFF and 0xFFFFFFFF in the short record
    // are the marks that send a reader to the ZIP64 one. So 65534 entries still fit, 65535 do not.
    const bool big = entries >= 0xFFFF || cdOffset >= zip64From || cdSize >= zip64From;
    if (big) {
        // The ZIP64 record directly follows the directory, so its offset is the directory's end;
        // the locator below needs it. With a directory at 1000 of 200 bytes, that is 1200.
        const uint64_t at = cdOffset + cdSize;
        Put32(out, kEnd64Signature);
        // The signature and this size field are not counted: 56 bytes in all less 12.
        Put64(out, 44);  // size of the rest of the record
        Put16(out, static_cast<uint16_t>((3 << 8) | kNeedsZip64));
        Put16(out, kNeedsZip64);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, entries);
        Put64(out, entries);
        Put64(out, cdSize);
        Put64(out, cdOffset);
        Put32(out, kLocator64Signature);
        Put32(out, 0);
        Put64(out, at);
        Put32(out, 1);
    }
    Put32(out, kEndSignature);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, big ? 0xFFFF : static_cast<uint16_t>(entries));
    Put16(out, big ? 0xFFFF : static_cast<uint16_t>(entries));
    Put32(out, big ? 0xFFFFFFFFu : static_cast<uint32_t>(cdSize));
    Put32(out, big ? 0xFFFFFFFFu : static_cast<uint32_t>(cdOffset));
    Put16(out, 0);  // comment
    return out;
}

// A file beside the archive, renamed over it once whole.
class CFileSink : public CByteSink
{
public:
    explicit CFileSink(const std::string& path) : m_path(path)
    {
        // O_EXCL makes a name that is already taken fail instead of opening somebody's file, and a
        // new random suffix is then tried, 16 times at most. Any other error would come back with
        // every name, so it ends the loop.
        for (int attempt = 0; attempt < 16 && !m_fd.Valid(); ++attempt) {
            uint8_t rnd[6];
            if (RAND_bytes(rnd, sizeof rnd) != 1) break;
            char suffix[24];
            std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x", rnd[0], rnd[1], rnd[2], rnd[3], rnd[4],
                          rnd[5]);
            m_tmp = path + suffix;
            m_fd.Reset(::open(m_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!m_fd.Valid() && errno != EEXIST) break;
        }
    }
    ~CFileSink() override
    {
        // Without a Commit the half-written file is removed and whatever stood at the archive's
        // path stays untouched.
        if (!m_done && m_fd.Valid()) {
            m_fd.Reset();
            ::unlink(m_tmp.c_str());
        }
    }
    bool Valid() const { return m_fd.Valid(); }
    bool Write(const void* data, size_t n) override
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // write may take fewer bytes than offered, or be interrupted by a signal before taking
        // any; the loop goes on from where it stopped.
        while (n > 0) {
            const ssize_t r = ::write(m_fd.Get(), p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    bool Commit()
    {
        // Set first because from here on Commit removes the temporary file itself on failure, and
        // the destructor must keep away from a name that may already have been renamed.
        m_done = true;
        // The close is checked before the rename, as some file systems report a failed write only
        // then.
        if (!m_fd.Close() || !durable::Replace(m_tmp, m_path, durable::DataSync::WhenReplacing)) {
            ::unlink(m_tmp.c_str());
            return false;
        }
        return true;
    }

private:
    std::string m_path, m_tmp;
    CUniqueFd m_fd;
    bool m_done = false;
};

// Stops the queue and waits for the workers, however the writing ends.
struct WorkerGroup
{
    COrderedChunks& queue;
    std::vector<std::thread> threads;
    ~WorkerGroup()
    {
        // The stop must come before the joins: a worker waiting for room in the queue would
        // otherwise never return once the consumer has left early.
        queue.Stop();
        for (auto& t : threads) t.join();
    }
};

}  // namespace

bool CTPackWriter::Fail(const std::string& text)
{
    m_error = text;
    return false;
}

bool CTPackWriter::Create(const std::string& folder, const std::string& archivePath, const std::string& key,
                          const std::function<void(int)>& progress)
{
    m_error.clear();
    m_files = 0;
    CFileSink sink(archivePath);
    if (!sink.Valid()) return Fail("Cannot create " + archivePath + ": " + std::strerror(errno));
    if (!Write(folder, sink, key, progress)) return false;
    if (!sink.Commit()) return Fail("Cannot write " + archivePath);
    return true;
}

bool CTPackWriter::Write(const std::string& folder, CByteSink& sink, const std::string& key,
                         const std::function<void(int)>& progress, const tagAwaitedFile& awaited)
{
    m_error.clear();
    m_files = 0;
    if (key.empty()) return Fail("No archive key");
    std::vector<tagTreeNode> nodes;
    if (!CFolderTree::List(folder, nodes, m_error)) return false;
    for (const auto& n : nodes) {
        // "\" separates names at the interface, so it cannot be part of one.
        if (n.rel.find('\\') != std::string::npos) return Fail("File name with \\ cannot be packed: " + n.rel);
    }
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();

    // Jobs are the files, in the folder's order.
    std::vector<size_t> files;
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].isDir) continue;
        files.push_back(i);
        totalBytes += nodes[i].size;
    }
    // No more workers than files, and none at all for a folder without files. hardware_concurrency
    // may answer 0, which the clamp raises to 1.
    const unsigned workers = static_cast<unsigned>(
        std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers), files.size()));
    COrderedChunks queue(files.size(), workers, kChunksPerEntry);
    // Sized in full before the threads start: each worker writes just the slots of the jobs it
    // took, so the vectors need no lock and must not grow.
    std::vector<tagZipEntry> entries(files.size());
    std::vector<std::string> errors(files.size());
    const CPbkdf2Sha1 kdf(key);
    const uint64_t zip64From = m_zip64From;
    // Declared after the queue, the slots and the key derivation, so it is destroyed before them:
    // every return below joins the threads while what they refer to still exists.
    WorkerGroup group{queue, {}};
    for (unsigned w = 0; w < workers; ++w) {
        group.threads.emplace_back([&] {
            CTPackEntryWriter writer(kdf);
            writer.SetZip64From(zip64From);
            for (int job; (job = queue.Take()) >= 0;) {
                const auto at = static_cast<size_t>(job);
                const tagTreeNode& node = nodes[files[at]];
                auto emit = [&](const uint8_t* p, size_t n) { return queue.Put(job, p, n); };
                // Asked on the worker just before this file is read, so waiting for it holds up
                // one worker while the others pack on.
                if (awaited.ready && node.rel == awaited.rel && !awaited.ready())
                    errors[at] = "Cannot make " + node.rel;
                else if (!writer.WriteFile(root + "/" + node.rel, node.rel, emit, entries[at]))
                    errors[at] = writer.GetLastError().empty() ? "Cannot write " + node.rel : writer.GetLastError();
                // Called after a failure too, and after the error is stored: it ends the job's
                // chunks, and the consumer looks at the error slot once it has seen that end.
                queue.Finish(job);
            }
        });
    }

    // Folder entries are dated now, as they always were.
    const time_t now = std::time(nullptr);
    std::vector<tagZipEntry> written;
    written.reserve(nodes.size());
    uint64_t offset = 0, doneBytes = 0;
    int lastPercent = -1;
    auto report = [&](uint64_t bytes) {
        // A percentage is passed on only when it changes; lastPercent starts at -1 so that even 0
        // is reported once. 50 of 200 bytes give 25.
        const int percent = totalBytes ? static_cast<int>(std::min(bytes, totalBytes) * 100 / totalBytes) : 0;
        if (percent != lastPercent && progress) progress(percent);
        lastPercent = percent;
    };
    auto put = [&](const void* p, size_t n) {
        if (!sink.Write(p, n)) return Fail("Cannot write the archive");
        offset += n;
        return true;
    };
    std::vector<uint8_t> chunk;
    int job = 0;
    for (const auto& node : nodes) {
        if (node.isDir) {
            tagZipEntry e = CTPackEntryWriter::Folder(node.rel + "/", now);
            e.offset = offset;
            const std::string header = CTPackEntryWriter::LocalHeader(e, zip64From);
            if (!put(header.data(), header.size())) return false;
            written.push_back(e);
            // Folders are counted along with the files.
            ++m_files;
            continue;
        }
        const uint64_t start = offset;
        for (;;) {
            if (!queue.Next(job, chunk)) return Fail("Stopped");
            // An empty chunk marks the end of this job.
            if (chunk.empty()) break;
            if (!put(chunk.data(), chunk.size())) return false;
            queue.Recycle(std::move(chunk));
            // The bytes written include headers and cipher data, so they are capped at the file's
            // listed size: 1100 bytes written for a file of 1000 count as 1000.
            report(doneBytes + std::min(offset - start, node.size));
        }
        const auto at = static_cast<size_t>(job);
        if (!errors[at].empty()) return Fail(errors[at]);
        tagZipEntry e = entries[at];
        // The worker cannot know where its entry will land, so the offset is filled in here.
        e.offset = start;
        written.push_back(e);
        doneBytes += node.size;
        ++job;
        ++m_files;
    }
    const uint64_t cdOffset = offset;
    std::string directory;
    for (const auto& e : written) {
        directory += CTPackEntryWriter::CentralHeader(e, zip64From);
        // Handed on in pieces, so that a directory of very many entries is not held in memory
        // whole.
        if (directory.size() >= COrderedChunks::kChunk) {
            if (!put(directory.data(), directory.size())) return false;
            directory.clear();
        }
    }
    if (!directory.empty() && !put(directory.data(), directory.size())) return false;
    // offset has moved on by the directory alone since cdOffset was taken, so the difference is
    // its size.
    const std::string end = EndRecords(written.size(), cdOffset, offset - cdOffset, zip64From);
    if (!put(end.data(), end.size())) return false;
    // Reached without a report of 100 when there are no file bytes to count, as with empty files
    // or folders alone.
    if (progress && lastPercent != 100) progress(100);
    return true;
}
