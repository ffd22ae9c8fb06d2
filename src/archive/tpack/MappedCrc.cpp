#include "archive/tpack/MappedCrc.h"

#include "archive/FastCrc.h"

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

}  // namespace

bool mappedcrc::Whole(int fd, uint64_t size, uint32_t& crc)
{
    if (size == 0 || size > SIZE_MAX) return false;
    std::call_once(g_installed, Install);
    const Mapping map{::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0),
                      static_cast<size_t>(size)};
    if (map.at == MAP_FAILED) return false;
    // Read once from start to end: the kernel maps ahead in large steps.
    ::madvise(map.at, map.length, MADV_SEQUENTIAL);
    sigjmp_buf back;
    volatile bool whole = false;
    if (sigsetjmp(back, 1) == 0) {
        t_back = &back;
        crc = fastcrc::Update(0, map.at, map.length);
        whole = true;
    }
    t_back = nullptr;
    return whole;
}
