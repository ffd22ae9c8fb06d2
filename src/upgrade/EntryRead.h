#pragma once
// One file entry of the inner archive read whole into memory and checked as extraction checks it:
// the step the uploads of both adapter kinds take before anything of an entry is sent.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace entryread {

// One of the archive's readings (the loaded one, or its second one): the member's bytes to sink;
// non-zero when the member was read whole and checked.
using Reading = int (*)(const char* name, const std::function<bool(const char*, size_t)>& sink);

// The member of size bytes into held through reading. False, with held empty, when the archive
// fails it (its reason is this thread's last archive error), when it gives more or fewer bytes
// than size (broken off before held outgrows size), or when stop is raised meanwhile.
bool ReadHeld(Reading reading, const std::string& member, uint64_t size, std::string& held,
              const std::atomic<bool>* stop = nullptr);

}  // namespace entryread
