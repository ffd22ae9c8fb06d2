#pragma once
// Reads an inner archive written by CTPackWriter (or any ZIP file whose files are AES-256 entries
// under the same password). Names are checked when the archive is opened: one that would leave its
// folder refuses the whole archive. Members are read one buffer at a time; ExtractMany writes
// several at once, each on a thread with a view, decoder and spare file of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/ReadView.h"
#include "archive/tpack/AesEntryDecoder.h"

struct zip;
class CKeyPrefetcher;
class CPbkdf2Sha1;

struct tagTPackEntry
{
    std::string name;   // "\" separated, without a trailing separator
    bool isDir = false;
    uint64_t size = 0;
    int64_t index = -1; // ZIP entry; -1 for a folder implied by the names below it
    int method = 0;     // compression method
    uint64_t stored = 0; // bytes of the entry's data as stored (cipher header and code included)
};

class CTPackReader
{
public:
    CTPackReader();
    ~CTPackReader();
    CTPackReader(const CTPackReader&) = delete;
    CTPackReader& operator=(const CTPackReader&) = delete;

    // Keys for a salt from the caller instead of derivations of the key (set before Open; the fuzz
    // targets answer from a cache so that their runs reach the entries' contents). ExtractMany
    // calls it from its workers at the same time.
    void SetKeySource(CAesEntryDecoder::KeySource source) { m_keySource = std::move(source); }
    // Opens the archive and checks the key on its first file. False with GetLastError on failure.
    bool Open(const std::string& path, const std::string& key);
    // The same, reading the archive in place through view (kept until Close).
    bool Open(std::unique_ptr<CReadView> view, const std::string& key);
    void Close();
    bool IsOpen() const { return m_zip != nullptr; }

    // Entries in archive order, a folder entry (real or implied) before anything under it.
    const std::vector<tagTPackEntry>& Entries() const { return m_entries; }
    // Index of the entry called name ("\" or "/", any case), or -1.
    int Find(const std::string& name) const;
    // Selects a member, a part, or everything (empty name); answers its file bytes and count.
    uint64_t Select(const std::string& name, int& count);
    const std::vector<int>& Selection() const { return m_selection; }

    // Writes the file entry to dest, replacing it only when the whole entry was read and checked;
    // on failure dest is as it was.
    bool ExtractTo(int entry, const std::string& dest);
    // Each job's file entry written to its destination as ExtractTo writes it, several entries at
    // once (up to `workers`, each reading through a twin of the archive's view). done(job) is
    // called on the calling thread as each is written. After a failure no further job is begun,
    // and the failure is that of the first failing job in the list.
    bool ExtractMany(const std::vector<std::pair<int, std::string>>& jobs, unsigned workers,
                     const std::function<void(size_t job)>& done);
    // Hands the file entry's bytes to sink as they are deciphered (false from sink stops); true
    // only when the whole entry was read and checked as ExtractTo checks it.
    bool StreamTo(int entry, const std::function<bool(const char*, size_t)>& sink);
    // Reads the file entry whole and checks it as StreamTo does, handing nothing on; goOn (when
    // given) is asked now and then, false breaks the reading off.
    bool Check(int entry, const std::function<bool()>& goOn);
    // Reads the whole file entry into buf (capacity bytes at most, the member must fit).
    bool ReadToMemory(int entry, char* buf, uint64_t capacity, uint64_t& got);

    const std::string& GetLastError() const { return m_error; }

private:
    struct Lane;

    bool Fail(const std::string& text);
    // Answers ok; the lane's failure text becomes the reader's when not.
    bool Keep(bool ok);
    // The rest of opening, once libzip has the archive: names, entries and the key.
    bool Start(const std::string& key);
    bool BuildEntries();
    // Calls sink with each decrypted chunk; false when reading or checking fails.
    // checkOnly: the bytes are not wanted (a stored entry is then not deciphered, and sink is
    // called with none, only to ask whether to go on). Lanes other than the reader's own derive
    // the keys themselves.
    template <class Sink> bool Stream(Lane& lane, int entry, Sink&& sink, bool checkOnly = false);
    bool Extract(Lane& lane, int entry, const std::string& dest);
    // Where the entry's stored bytes begin in the archive; false when they do not lie within it.
    bool DataOffset(CReadView& view, const tagTPackEntry& e, uint64_t& offset) const;
    // When the files are read in archive order, has the keys of those after entry derived while
    // entry is read.
    void PrefetchAfter(int entry);
    bool ReadSalt(const tagTPackEntry& e, uint8_t* salt, size_t size = CAesEntryDecoder::kSaltSize);
    // The key against the password check of the first file.
    bool ProveKey(const tagTPackEntry& e);

    std::unique_ptr<CReadView> m_view;  // what m_zip reads, and the entries' raw bytes
    std::vector<std::pair<std::string, uint64_t>> m_local;  // name and local header offset by ZIP index
    zip* m_zip = nullptr;
    std::string m_key;
    // Made once per archive: the key's derivation serves every entry.
    std::unique_ptr<CPbkdf2Sha1> m_kdf;
    CAesEntryDecoder::KeySource m_keySource;  // when set, used instead of m_kdf
    std::unique_ptr<CKeyPrefetcher> m_prefetch;  // made at the first entry read
    int m_lastRead = -1;                          // the entry read last
    // The decoder, read buffer and spare file of the calling thread, kept from entry to entry.
    std::unique_ptr<Lane> m_main;
    std::vector<tagTPackEntry> m_entries;
    std::vector<int> m_selection;
    std::string m_error;
};
