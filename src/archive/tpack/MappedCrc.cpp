#include "archive/tpack/MappedCrc.h"

#include "archive/FastCrc.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <sys/mman.h>

namespace {

// Where a thread reading a mapping goes back to when the mapping faults; null elsewhere.
thread_local sigjmp_buf* t_back = nullptr;
struct sigaction g_before{};
std::once_flag g_installed;

void OnBus(int sig, siginfo_t* info, void* context)
{
    if (t_back) siglongjmp(*t_back, 1);
    // Not a fault of ours: what the process would have done without us.
    if (g_before.sa_flags & SA_SIGINFO) {
        if (g_before.sa_sigaction) g_before.sa_sigaction(sig, info, context);
        return;
    }
    if (g_before.sa_handler != SIG_DFL && g_before.sa_handler != SIG_IGN) {
        g_before.sa_handler(sig);
        return;
    }
    // Returning repeats the faulting access, which now ends the process as it would have.
    ::signal(sig, SIG_DFL);
}

void Install()
{
    struct sigaction sa{};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_before);
}

// The file is mapped a window at a time: mapped pages count as the process's memory while they
// stay mapped, and several threads read files of any size at once. Not much smaller: every map and
// unmap takes the process's lock on its mappings, which the other reading threads wait for.
constexpr size_t kWindow = 8u << 20;

// Unmaps however the reading ends.
struct Mapping
{
    void* at;
    size_t length;
    ~Mapping()
    {
        if (at != MAP_FAILED) ::munmap(at, length);
    }
};

// sum carried on over the mapped bytes; false, sum as it was, when reading them faulted.
bool SumMapped(const void* at, size_t length, uint32_t& sum)
{
    sigjmp_buf back;
    volatile bool whole = false;
    if (sigsetjmp(back, 1) == 0) {
        t_back = &back;
        sum = fastcrc::Update(sum, at, length);
        whole = true;
    }
    t_back = nullptr;
    return whole;
}

}  // namespace

bool mappedcrc::Whole(int fd, uint64_t size, uint32_t& crc)
{
    if (size == 0) return false;
    std::call_once(g_installed, Install);
    uint32_t sum = 0;
    for (uint64_t done = 0; done < size; done += kWindow) {
        const auto length = static_cast<size_t>(std::min<uint64_t>(kWindow, size - done));
        const Mapping map{::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(done)), length};
        if (map.at == MAP_FAILED) return false;
        // Read once from start to end: the kernel maps ahead in large steps.
        ::madvise(map.at, length, MADV_SEQUENTIAL);
        if (!SumMapped(map.at, length, sum)) return false;
    }
    crc = sum;
    return true;
}
