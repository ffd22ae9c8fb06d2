#pragma once
// The checksum and length of each file of a folder listing, read by several threads at once. The
// folder checksum reads every file of an upgrade folder before the inner archive's first byte,
// whose crc.ini entry carries it, so the outer member's cipher waits for all of it: a large file
// is read in pieces by several threads and its checksum joined from theirs, so one big file does
// not leave the other processors idle. Files are read with pread into a buffer that stays in the
// reading core's cache: on tmpfs, mapping the pages cost more than the copy. A file found as it
// was from the start to the end of its reading has its checksum kept (CFileCrcCache) for the
// inner archive's headers, which come next.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/tpack/FolderTree.h"

struct tagFileSum
{
    bool opened = false;  // every piece of the file could be opened
    uint32_t crc = 0;     // zlib's CRC-32 of the bytes read, in order
    uint64_t bytes = 0;
};

namespace foldersum {

// Pieces of a large file read at once.
constexpr uint64_t kPiece = 8u << 20;

// One sum per node of nodes (listed under root); folders' are left empty. Tests give a small piece.
std::vector<tagFileSum> Sum(const std::string& root, const std::vector<tagTreeNode>& nodes,
                            uint64_t piece = kPiece);

}  // namespace foldersum
