// An INI file that is read again whenever it changes on disk (inode, size or modification time),
// for the control files that tests edit while kxsim runs.
#pragma once

#include "IniText.h"

#include <sys/types.h>

#include <ctime>
#include <string>

namespace kxsim {

class CWatchedIni {
public:
    explicit CWatchedIni(std::string path) : m_path(std::move(path)) {}

    // The file's text as it is now, read again when it changed; null while the file is missing
    // or unreadable.
    const CIniText* Current();

private:
    const std::string m_path;
    CIniText m_ini;
    bool m_have = false;
    ino_t m_ino = 0;
    off_t m_size = -1;
    timespec m_mtime{};
};

} // namespace kxsim
