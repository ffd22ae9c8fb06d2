#include "RvSheetLauncher.h"

#include "PasswdDlg.h"
#include "RvProperties.h"
#include "RvWorker.h"
#include "UiHost.h"
#include "discovery/Rv05FoundInfo.h"
#include "rv05/NEUpgTools.h"
#include "rv05/neci/Neci.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The first listed converter that answers the search.
std::mutex g_lock;
uint8_t g_entry[CRv05FoundInfo::kDeviceEntrySize];
bool g_found = false;

int Collect(const uint8_t* entry)
{
    if (!entry) return 1;
    // The model is stored low byte first: bytes 0x05, 0x01 give 0x0105.
    const uint16_t model = uint16_t(entry[4] | entry[5] << 8);
    if (!CNEUpgTools::IsListedModel(model)) return 1;
    std::lock_guard<std::mutex> g(g_lock);
    std::memcpy(g_entry, entry, sizeof g_entry);
    g_found = true;
    return 0;
}

// Without the main window the login asks in a plain prompt.
class CSheetHost : public CUiHost
{
public:
    bool AskPassword(std::string& password) override
    {
        // Without a user nobody types a password: the login is cancelled.
        if (NonInteractive()) return false;
        bool ok = false;
        // The main window's "Login": it refuses what a converter cannot keep instead of cutting it.
        auto ask = [&] {
            CPasswdDlg dlg;
            ok = dlg.exec() == QDialog::Accepted;
            if (ok) password = dlg.Password();
        };
        QMetaObject::invokeMethod(this, ask, Qt::BlockingQueuedConnection);
        return ok;
    }
};

} // namespace

bool CRvSheetLauncher::FindConverter(const std::string& address, CRv05FoundInfo& out)
{
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // Forgets the entry of an earlier search, which would otherwise pass as this one's answer.
        g_found = false;
    }
    dsc_SetSearchOpt(kSearchMs, 4);
    dsc_EnumSearch(a.s_addr, &Collect);
    uint8_t entry[CRv05FoundInfo::kDeviceEntrySize];
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_found) return false;
        std::memcpy(entry, g_entry, sizeof entry);
    }
    // A converter found by its own address is not checked against the local network.
    out.m_subnetCheck = 0;
    return CNEUpgTools().ReadDeviceInfo(&out, entry, -1, false) == 0;
}

int CRvSheetLauncher::Run(const std::string& address, const std::string& port)
{
    CSheetHost host;
    host.Install();
    if (!port.empty()) {
        char* end = nullptr;
        const long p = std::strtol(port.c_str(), &end, 10);
        // Trailing characters are refused too: for 80x, end stops at the x.
        if (*end || p < 1 || p > 65535) {
            std::fprintf(stderr, "dravist: bad port %s\n", port.c_str());
            return 1;
        }
        dsc_SetLinkOpt(int(p), 0, 0);
    }
    CRv05FoundInfo record;
    const int found = CRvWorker::Run(nullptr, [&] { return FindConverter(address, record) ? 1 : 0; });
    if (!found) {
        std::fprintf(stderr, "dravist: no RV05 converter answers at %s\n", address.c_str());
        return 1;
    }
    OpenRv05Properties(nullptr, record);
    return 0;
}
