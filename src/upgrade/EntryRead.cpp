#include "upgrade/EntryRead.h"

namespace entryread {

bool ReadHeld(Reading reading, const std::string& member, uint64_t size, std::string& held,
              const std::atomic<bool>* stop)
{
    held.clear();
    held.reserve(static_cast<size_t>(size));
    const bool ok = reading(member.c_str(), [&](const char* p, size_t n) {
                        if (n > size - held.size()) return false;
                        held.append(p, n);
                        return !(stop && stop->load());
                    }) != 0;
    // The recorded size is what the put announces: a member that gives less is no good either.
    if (!ok || held.size() != size) {
        held.clear();
        return false;
    }
    return true;
}

}  // namespace entryread
