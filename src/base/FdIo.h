#pragma once
// Whole positioned reads and writes on a file descriptor: interrupted and short transfers go on
// until all n bytes are done.
#include <cstddef>
#include <cstdint>

// False on an error (errno set) or when the file ends first (errno 0).
bool PreadAll(int fd, void* buf, size_t n, uint64_t offset);
// False on an error (errno set).
bool PwriteAll(int fd, const void* buf, size_t n, uint64_t offset);
