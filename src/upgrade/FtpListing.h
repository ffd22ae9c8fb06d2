#pragma once
// The sizes of the files in an FTP server's folder listing (LIST), as the adapter's verification
// reads them. Two forms are read: the Unix one ("-rw-r--r-- 1 owner group 1234 Jan 05 10:00 name")
// and the DOS one ("01-05-27 10:00AM 1234 name"); folders and lines of neither form are left out.
#include <cstdint>
#include <map>
#include <string>

namespace ftplisting {

// File name (lower case: the adapter's drives do not tell cases apart) to size.
using Sizes = std::map<std::string, uint64_t>;

Sizes Parse(const std::string& listing);

}  // namespace ftplisting
