// The adapter's flash loader: receives a BIOS image from the programming tool (docs/chiptool-protocol.md),
// checks it, keeps it under the device's state folder as bios.hex, takes the network settings that
// the image's start-up template carries into a:\chip.ini, and restarts the adapter.
#pragma once

#include "Net.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kxsim {

class CDevice;
class CFleet;

struct SChipOptions {
    uint16_t port = 8050;
    int64_t abortAt = -1;   // abort the transfer once this many bytes arrived (0: at its start)
    int64_t corruptAt = -1; // damage the image byte at this offset as it arrives
    int flashMs = 2000;     // silent this long after programming, then the normal boot
    size_t maxImage = 4u << 20;
};

// Usage lines of the options below.
extern const char* const kChipUsage;

// "--chip-port", "--chip-abort", "--chip-corrupt", "--flash-ms": 1 when name is one of them (value
// applied), 0 when it is not, -1 for a bad value.
int ParseChipOption(const std::string& name, const std::string& value, SChipOptions& options);

// One connection to the flash loader, on its own session thread.
void RunChipSession(CFleet& fleet, CDevice& device, CFd fd);

// The host path where the device keeps the last image it programmed.
std::string BiosImagePath(const CDevice& device);

} // namespace kxsim
