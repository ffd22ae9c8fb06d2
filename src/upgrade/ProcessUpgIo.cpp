// The interpreter's steps that reach outside: the upgrade archive, the inner archive's script, the
// enciphered configuration file and the ping of the adapter.
#include "upgrade/ProcessUpg.h"

#include "app/CtrlInfoLog.h"
#include "archive/ArchiveKey.h"
#include "base/TmpFileManager.h"
#include "archive/tpack/TPack.h"
#include "discovery/IpHlpApi.h"
#include "upgrade/UnpackSequence.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

int CProcessUpg::Unpack()
{
    tagUnpackedArchive out;
    int r = UnpackAdapterArchive(m_strArchivePath, m_strDeviceName, m_strModelCode, m_nUnpackFolder, out);
    if (r != 0) return kErrExtract;
    m_strInnerArchive = out.innerPath;
    return 0;
}

int CProcessUpg::LoadScript(std::string& script)
{
    char key[kArchiveKeyBuffer];
    GetArchiveKeyTable(key);
    int open = TPack_LoadArchive(m_strInnerArchive.c_str(), key);
    std::memset(key, 0, sizeof key);
    if (!open) {
        LogScriptFailure("the inner archive could not be opened");
        return kErrExtract;
    }
    int count = 0;
    uint64_t size = TPack_GetArchPartSize("upgrade.ini", &count);
    // The script is read whole; a size no buffer can hold is refused as the allocation failure.
    if (size > 16u * 1024 * 1024) return -1;
    std::vector<char> buf;
    try {
        buf.assign(static_cast<size_t>(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!TPack_GetArchFileMem("upgrade.ini", buf.data(), size + 1)) {
        LogScriptFailure("it could not be read from the inner archive");
        return -7;
    }
    // Whole: zero bytes inside end lines, they do not end the script.
    script.assign(buf.data(), static_cast<size_t>(size));
    return 0;
}

void CProcessUpg::LogScriptFailure(const char* what)
{
    char why[80] = {};
    TPack_GetLastError(why, sizeof why);
    LogTextF(kLogError, "No upgrade script (upgrade.ini): %s: %s", what, why);
}

void CProcessUpg::UnloadScript()
{
    TPack_UnloadArchive();
}

int CProcessUpg::DecryptConfig(std::string& path)
{
    const char* c = std::strstr(m_szParamText, "CONFIG:");
    if (!c || !theTmpFiles) return 0;
    std::string file = c + 7;
    if (m_nDecrypted >= 0) theTmpFiles->Delete(m_nDecrypted);
    m_nDecrypted = theTmpFiles->CreateTmpFile("dc");
    const char* tmp = theTmpFiles->GetName(m_nDecrypted);
    if (!tmp || !*tmp || TPack_DecryptFile(tmp, file.c_str()) != 0) return -1;
    path = tmp;
    return 1;
}

int CProcessUpg::PingAdapter(int timeoutMs)
{
    CIpHlpApi* ip = CIpHlpApi::Instance();
    // Without an echo socket the wait goes on by the clock alone.
    if (!ip) return -1;
    int r = ip->Ping(m_strAddress.c_str(), timeoutMs);
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}
