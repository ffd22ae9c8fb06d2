// The KX12 adapter's telnet shell: no login, no option negotiation. Its console reads one
// character at a time: a character that comes sooner than kCharGapMs after the one before is lost
// (a line end of CR LF counts as one), so a client must type slowly. Its output comes character by
// character too.
#pragma once

#include "Drives.h"
#include "SessionIo.h"

#include <cstdint>
#include <string>

namespace kxsim {

class CKx12Shell {
public:
    // Shortest pause between two characters that the console still reads.
    static constexpr int kCharGapMs = 30;
    // Pause after each character of the output.
    static constexpr int kOutCharMs = 1;

    CKx12Shell(CFleet& fleet, CDevice& device, CFd fd);
    void Run();

private:
    void OnByte(unsigned char c, int64_t now);
    void Execute(const std::string& line);
    void Out(const std::string& text);
    std::string Prompt() const;
    std::string Dir(const std::string& arg);

    CSessionIo m_io;
    std::string m_line;
    int64_t m_lastByteMs = -1000000;
    bool m_lastCr = false;
    bool m_closed = false;
    bool m_reboot = false;
    SAdapterPath m_cwd;
};

} // namespace kxsim
