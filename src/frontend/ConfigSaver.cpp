#include "frontend/ConfigSaver.h"

#include "base/DurableReplace.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "upgrade/UpgKx16files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

void CConfigSaver::Status(const char* text) const
{
    if (m_status) m_status(text);
}

int CConfigSaver::WriteReplacing(const std::string& source, const std::string& destination)
{
    // The process id keeps two processes that save to one destination from writing the same part
    // file: process 4711 turns "a.cfg" into "a.cfg.part4711".
    const std::string part = destination + ".part" + std::to_string(::getpid());
    if (TPack_EncryptFile(part.c_str(), source.c_str()) != 0) {
        std::error_code ec;
        fs::remove(part, ec);
        return NotWritten;
    }
    return durable::Replace(part, destination, durable::DataSync::Always) ? Saved : NotWritten;
}

int CConfigSaver::Save(const std::string& address, const std::string& destination)
{
    if (!theTmpFiles || destination.empty()) return NotWritten;
    CUpgKx16files upgrader;
    upgrader.SetTimeouts(m_timeouts);
    upgrader.SetAddress(address.c_str());
    const int tmp = theTmpFiles->CreateTmpFile(kTmpPrefix);
    const char* tmpName = tmp >= 0 ? theTmpFiles->GetName(tmp) : nullptr;
    if (!tmpName) return NotFetched;
    const std::string tmpPath = tmpName;

    Status(kConnecting);
    int result = NotConnected;
    if (upgrader.OpenFtp() == 0) {
        Status(kLoading);
        result = upgrader.GetFile(CUpgKx16files::kChipIniPath, tmpPath.c_str()) == 0 ? WriteReplacing(tmpPath, destination)
                                                                                   : NotFetched;
        upgrader.CloseFtp();
    }
    // Also when no connection was made: nothing of a failed attempt stays behind.
    theTmpFiles->Delete(tmp);
    Status(kIdle);
    return result;
}
