// The journal of what the adapters hear: one line per command an adapter receives, as
// "<address> <protocol> <command>", so that a test can check the conversation on the wire while
// kxsim runs. One journal per process; writing is a no-op until Open was called.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kxsim {

class CJournal {
public:
    // Opens (creates, appends to) the journal file; false with error when it cannot be opened.
    static bool Open(const std::string& path, std::string& error);
    static bool Enabled();
    // One line for a command the adapter at ip (host order, where it listens) received. Bytes
    // outside printable ASCII are written as \xNN, so a command is always one line (a "\" of
    // an adapter path stays as it is). Thread-safe;
    // each line reaches the file in one write.
    static void Write(uint32_t ip, std::string_view protocol, std::string_view command);
    // What a journal line shows instead of a secret (a password).
    static const char* const kMasked;
};

} // namespace kxsim
