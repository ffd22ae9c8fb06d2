/*
 * Read waits in short slices and Send checks just before writing, so both give up once the fleet
 * stops or the device's generation differs from the one noted at construction.
 */
#include "SessionIo.h"

#include "Device.h"
#include "Fleet.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace kxsim {

CSessionIo::CSessionIo(CFleet& fleet, CDevice& device, CFd fd)
    : m_fleet(fleet), m_device(device), m_fd(std::move(fd)), m_generation(device.Generation())
{
}

bool CSessionIo::Alive() const { return !m_fleet.Stopping() && m_device.Generation() == m_generation; }

int CSessionIo::Read(char* buf, size_t cap, int timeoutMs)
{
    int64_t end = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
    for (;;) {
        if (!Alive() || !m_fd.Valid())
            return -1;
        int slice = 100; // a reboot is noticed within this
        if (timeoutMs >= 0) {
            int64_t left = end - NowMs();
            if (left <= 0)
                return 0;
            // The last slice is cut to the time left: 250 ms is waited as 100, 100 and 50.
            if (left < slice)
                slice = int(left);
        }
        int w = WaitFd(m_fd.Get(), POLLIN, slice, m_fleet.StopFd());
        if (w < 0)
            return -1;
        if (w == 0)
            continue;
        ssize_t n = ::recv(m_fd.Get(), buf, cap, 0);
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        // A close by the peer (recv gives 0) also ends here, as 0 means time-out to the caller.
        return -1;
    }
}

bool CSessionIo::Send(const std::string& text)
{
    int slow = m_fleet.FaultsOf(m_device).slowMs;
    if (slow > 0 && !SleepUnlessStopped(slow, m_fleet.StopFd()))
        return false;
    // Tested after the delay, since the device may have rebooted meanwhile.
    if (!Alive() || !m_fd.Valid())
        return false;
    return SendAll(m_fd.Get(), text.data(), text.size());
}

} // namespace kxsim
