// Faults on demand: the command line sets them for every device; the control file
// <state>/faults.ini changes them while kxsim runs, for all devices ([all]) or for one
// (a section named by its serial number or its address). The file is read again whenever it changes.
#pragma once

#include "IniText.h"
#include "Options.h"

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>

namespace kxsim {

class CFaultControl {
public:
    CFaultControl(const SFaults& base, std::string path) : m_base(base), m_path(std::move(path)) {}

    // The faults in force for a device with this serial number and address.
    SFaults For(const std::string& serial, const std::string& address);

private:
    void Refresh();

    const SFaults m_base;
    const std::string m_path;
    std::mutex m_lock;
    CIniText m_ini;
    bool m_have = false;
    ino_t m_ino = 0;
    off_t m_size = -1;
    timespec m_mtime{};
};

} // namespace kxsim
