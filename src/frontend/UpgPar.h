#pragma once
// One planned upgrade of one adapter in the actions list: everything the interpreter needs for it.
// A plain record copied by value; the field order and sizes are fixed, each field right after the
// previous one.
#include <cstddef>
#include <cstdint>
#include <string>

struct tagUPGPAR
{
    char szArchive[256];  // archive path
    char szVersion[256];  // inner archive's version text when the action was added
    char szAddress[20];   // dotted address
    char szDevice[32];    // device name or "ALL"
    char szModel[5];      // model code: one letter, the rest zero
    char szParams[256];   // upgrade parameter text; an RV05 action's system-parameters request
    char szBios[128];     // "CRTOS:%s" for KX160 actions, else empty
    char szSerial[20];    // serial number; three blanks for KX12; empty for an address typed by hand
    uint32_t nPort;       // UDP port
    int32_t nType;        // adapter type (1 KX12, 2 KX16, 3 RV05, 5 KX160)
};

// Copies text into one of the record's fields: false (field emptied) when it does not fit, so that
// a value is never cut silently.
template <size_t N> bool SetUpgParField(char (&field)[N], const std::string& text)
{
    if (text.size() >= N || text.find('\0') != std::string::npos) {
        field[0] = '\0';
        return false;
    }
    text.copy(field, N - 1);
    field[text.size()] = '\0';
    return true;
}

// The RV05 system-parameters request inside szParams.
namespace upgpar {
constexpr size_t kRv05EntryOffset = 0;
constexpr size_t kRv05EntrySize = 26;
constexpr size_t kRv05PasswordOffset = 26;
constexpr size_t kRv05PasswordSize = 16;  // at most 15 characters and a zero
constexpr size_t kRv05NameOffset = 42;
constexpr size_t kRv05NameSize = 40;
}  // namespace upgpar

static_assert(offsetof(tagUPGPAR, szVersion) == 256);
static_assert(offsetof(tagUPGPAR, szAddress) == 512);
static_assert(offsetof(tagUPGPAR, szDevice) == 532);
static_assert(offsetof(tagUPGPAR, szModel) == 564);
static_assert(offsetof(tagUPGPAR, szParams) == 569);
static_assert(offsetof(tagUPGPAR, szBios) == 825);
static_assert(offsetof(tagUPGPAR, szSerial) == 953);
static_assert(offsetof(tagUPGPAR, nPort) == 976, "after szSerial (973) on the next 4-byte boundary");
static_assert(offsetof(tagUPGPAR, nType) == 980);
static_assert(sizeof(tagUPGPAR) == 984);
