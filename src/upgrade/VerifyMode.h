#pragma once
// How the files of an upgrade are checked on the adapter once they are put, through the adapter's
// own reading: not at all (as before), by the size the adapter reports, or by reading the file back
// where the adapter can be read (the KX16 family's FTP); a KX12 answers only sizes.
#include <string>

enum class EVerify { None, Size, Full };

namespace verifymode {

// "none", "size", "full".
const char* Name(EVerify mode);
// One of those names (any case); false for any other text.
bool Parse(const std::string& text, EVerify& mode);

}  // namespace verifymode
