#pragma once
// The checksum of a whole file read through a mapping of it: the page cache is read where it
// lies, with no copy into a buffer (the copy was most of the folder checksum's time). A file cut
// short by someone else while it is mapped makes the reads past its new end fault; the fault is
// caught on the reading thread and the reading reported failed, so the caller can read the file
// the ordinary way instead of the process dying.
#include <cstdint>

namespace mappedcrc {

// The CRC-32 of the first size bytes of fd (a plain file), from offset 0. False, crc untouched,
// when the file cannot be mapped or its pages past its end are read (it was cut short). A file cut
// within its last page reads as zeros up to that page's end: the caller tells by the file's size.
bool Whole(int fd, uint64_t size, uint32_t& crc);

}  // namespace mappedcrc
