#include "ArchiveCreatorHook.h"

// Weak, so that the archive creator's own definition replaces it (the program links the whole
// window library, so the creator's definition is always seen).
__attribute__((weak)) int RunArchiveCreatorCommandLine(const std::string&)
{
    return -1;
}
