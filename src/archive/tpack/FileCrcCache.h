#pragma once
// Checksums of files just read whole, kept for a moment so that the next reader of the same,
// unchanged file need not read it again: the folder checksum reads every file of an upgrade folder
// right before the inner archive is written, whose headers need each file's checksum before its data.
// A file counts as unchanged while its device, inode, size, modification and change times are.
// Shared by every thread of the process.
#include <cstdint>
#include <sys/stat.h>

class CFileCrcCache
{
public:
    static void Put(const struct stat& st, uint32_t crc);
    // The checksum kept for the file as st describes it, taken out of the cache. False when none.
    static bool Take(const struct stat& st, uint32_t& crc);
};
