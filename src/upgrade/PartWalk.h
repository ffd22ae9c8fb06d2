#pragma once
// The walk through one part of the open inner archive for an upload, on a thread of its own that
// keeps a few entries ahead of the puts: each file is read whole and checked as extraction checks
// it, written nowhere, before it is handed on, so that the next files are checked while one is put
// and a damaged file is known before any byte of it goes to the adapter. Small files are handed on
// with their bytes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct tagPartEntry
{
    std::string name;   // "part\path" as the archive names it
    uint64_t size = 0;
    bool isFolder = false;
    int pos = -1;       // as the archive's walk answered: >= 0 an entry, -1 the end, below a failure
    bool held = false;  // bytes holds the file (a small one)
    std::string bytes;
    std::string reason; // the archive's reason for a failure
};

class CPartWalk
{
public:
    // Entries checked ahead of the one taken, at most.
    static constexpr size_t kAhead = 8;

    // Starts walking the archive's selection (a part selected by TPack_GetArchPartSize).
    CPartWalk();
    // Stops the walk (a check under way is broken off) and waits for its thread.
    ~CPartWalk();
    CPartWalk(const CPartWalk&) = delete;
    CPartWalk& operator=(const CPartWalk&) = delete;

    // The next entry of the walk, waiting for its check. Once the end (pos -1) or a failure (pos
    // below -1) was taken, every call answers it again.
    tagPartEntry Next();

private:
    void Run();
    // Fills e from the archive's walk after position after (the first entry when null) and checks
    // a file.
    void Take(tagPartEntry& e, const int* after);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<tagPartEntry> m_ready;
    std::atomic<bool> m_stop{false};
    bool m_ended = false;  // m_last holds the end or failure, taken
    tagPartEntry m_last;
    std::thread m_thread;
};
