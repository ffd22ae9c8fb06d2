#include "FaultControl.h"

#include <sys/stat.h>

#include <cstdio>

namespace kxsim {

void CFaultControl::Refresh()
{
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0) {
        m_have = false;
        m_ini = CIniText();
        return;
    }
    if (m_have && st.st_ino == m_ino && st.st_size == m_size && st.st_mtim.tv_sec == m_mtime.tv_sec &&
        st.st_mtim.tv_nsec == m_mtime.tv_nsec)
        return;
    m_have = m_ini.Load(m_path);
    m_ino = st.st_ino;
    m_size = st.st_size;
    m_mtime = st.st_mtim;
}

SFaults CFaultControl::For(const std::string& serial, const std::string& address)
{
    std::lock_guard<std::mutex> g(m_lock);
    Refresh();
    SFaults f = m_base;
    if (!m_have)
        return f;
    static const char* keys[] = {"loss", "slow", "silent", "refuse-login", "ftp-cut", "extended", "kx12-error"};
    for (const std::string& section : {std::string("all"), serial, address}) {
        for (const char* k : keys) {
            if (!m_ini.Has(section, k))
                continue;
            if (!ApplyFaultKey(f, k, m_ini.Get(section, k)))
                fprintf(stderr, "kxsim: faults.ini [%s] %s: bad value\n", section.c_str(), k);
        }
    }
    return f;
}

} // namespace kxsim
