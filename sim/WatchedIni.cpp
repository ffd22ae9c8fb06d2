/*
 * Caches a parsed file and reloads it when its stat data changes; the returned pointer is to
 * m_ini, which the next call may rewrite.
 */
#include "WatchedIni.h"

#include <sys/stat.h>

namespace kxsim {

const CIniText* CWatchedIni::Current()
{
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0) {
        m_have = false;
        m_ini = CIniText();
        return nullptr;
    }
    if (!m_have || st.st_ino != m_ino || st.st_size != m_size || st.st_mtim.tv_sec != m_mtime.tv_sec ||
        st.st_mtim.tv_nsec != m_mtime.tv_nsec) {
        // After a failed load m_have stays false, so the next call tries again.
        m_have = m_ini.Load(m_path);
        m_ino = st.st_ino;
        m_size = st.st_size;
        m_mtime = st.st_mtim;
    }
    return m_have ? &m_ini : nullptr;
}

} // namespace kxsim
