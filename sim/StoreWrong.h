#pragma once
// The store-wrong fault: a file the adapter has just stored, whole, is kept changed (one byte
// other, or one byte short) while the transfer is answered as good, as a failing flash would.
#include "Options.h"

#include <string>

namespace kxsim {

// Changes the stored file at host as the fault says; the adapter's own start-up and checksum files
// (chip.ini, crc.ini, under any extension a put travels with) are left alone so that it stays reachable. An empty file stays as it is.
void SpoilStored(const std::string& host, const std::string& adapterName, EStoreWrong how);

} // namespace kxsim
