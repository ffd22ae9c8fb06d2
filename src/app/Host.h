#pragma once
// What the engine asks of whoever shows it: the window layer, the CLI or a test.
// Every call may come from a worker thread; the host answers on that thread (waiting for the user
// interface when it must).
#include <memory>
#include <string>
#include <vector>

class CBaseFoundInfo;

// Message box kinds and answers, with the platform's values.
enum : unsigned { HB_OK = 0x0, HB_OKCANCEL = 0x1, HB_YESNOCANCEL = 0x3, HB_YESNO = 0x4,
                  HB_ICONERROR = 0x10, HB_ICONQUESTION = 0x20, HB_ICONWARNING = 0x30, HB_ICONINFORMATION = 0x40 };
enum : int { HB_IDOK = 1, HB_IDCANCEL = 2, HB_IDYES = 6, HB_IDNO = 7 };

class IHost
{
public:
    virtual ~IHost() = default;
    // A modal message box; answers HB_IDOK, HB_IDYES, ...
    virtual int MessageBox(const std::string& text, const std::string& title, unsigned type) = 0;
    virtual void ShowWaitNote(const std::string& text) {}
    virtual void HideWaitNote() {}
    // A found adapter for the found list; the host takes the record by moving from it (one it
    // leaves stays the caller's, so this layer never needs the record's type).
    virtual void ReportFoundAdapter(std::unique_ptr<CBaseFoundInfo>&& record, bool replace) {}
    // Network settings of the found adapter with that serial number: 1 when found, else 0.
    virtual int GetFoundAdapterNet(const std::string& serial, std::string& netmask, std::string& gateway, int& dhcp)
    {
        return 0;
    }
    // The IPC@CHIP serial-number request (mode 1 serial, 2 network settings, 3 both). Waits for the
    // answer; serial is empty when unknown. Answers 1 when the network settings are known, else 0.
    virtual int AskSerialNumber(int mode, const std::string& address, std::string& serial, std::string& netmask,
                                std::string& gateway, int& dhcp)
    {
        serial.clear();
        return 0;
    }
    // A password of at most 15 characters; false when the user cancelled.
    virtual bool AskPassword(std::string& password) { return false; }
    // Handles up to maxEvents pending events of the caller's event loop, so that long waits of the
    // engine keep the window alive; nothing where there is no loop (the CLI, a worker thread).
    virtual void PumpEvents(int maxEvents) {}
    // Starts an outside program (argument vector, never a shell); false when it could not start.
    virtual bool StartProgram(const std::vector<std::string>& argv) { return false; }
};

// The process's host; empty until the window layer or the CLI sets it.
extern IHost* theHost;
