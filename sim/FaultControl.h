// Faults on demand: the command line sets them for every device; the control file
// <state>/faults.ini changes them while kxsim runs, for all devices ([all]) or for one
// (a section named by its serial number or its address). The file is read again whenever it changes.
#pragma once

#include "Options.h"
#include "WatchedIni.h"

#include <mutex>
#include <string>

namespace kxsim {

class CFaultControl {
public:
    CFaultControl(const SFaults& base, std::string path) : m_base(base), m_file(std::move(path)) {}

    // The faults in force for a device with this serial number and address.
    SFaults For(const std::string& serial, const std::string& address);

private:
    const SFaults m_base;
    std::mutex m_lock;
    CWatchedIni m_file;
};

} // namespace kxsim
