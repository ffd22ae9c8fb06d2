#include "FaultControl.h"

#include <cstdio>

namespace kxsim {

SFaults CFaultControl::For(const std::string& serial, const std::string& address)
{
    std::lock_guard<std::mutex> g(m_lock);
    SFaults f = m_base;
    const CIniText* ini = m_file.Current();
    if (!ini)
        return f;
    static const char* keys[] = {"loss", "slow", "silent", "refuse-login", "ftp-cut", "ftp-rename", "extended", "kx12-error", "rtos"};
    for (const std::string& section : {std::string("all"), serial, address}) {
        for (const char* k : keys) {
            if (!ini->Has(section, k))
                continue;
            if (!ApplyFaultKey(f, k, ini->Get(section, k)))
                fprintf(stderr, "kxsim: faults.ini [%s] %s: bad value\n", section.c_str(), k);
        }
    }
    return f;
}

} // namespace kxsim
