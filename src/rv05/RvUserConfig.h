#pragma once
// The fields of an RV05 converter's user configuration block (7919 bytes, little-endian, addresses
// as four octets in address order) and of its digital-input block, read and written in place. The
// windows edit copies of the block's regions through these calls and copy the regions back, so
// that every byte they do not edit goes back to the converter as it came.
#include <cstddef>
#include <cstdint>
#include <string>

class CRvUserConfig
{
public:
    static constexpr size_t kSize = 7919;
    // Offsets in the block.
    static constexpr size_t kVersionMajor = 0, kVersionMinor = 1, kSignature = 2, kSignatureSize = 16;
    static constexpr size_t kServerPort = 18, kPacketTimeout = 20, kCharTimeout = 24, kFilterCount = 28,
                            kFilterEntries = 30, kFilterEntryCount = 4;
    static constexpr size_t kEventPort = 46, kEventPolling = 48, kEventTimeLimit = 50, kEventMaxErrors = 52;
    static constexpr size_t kRequestTable = 54, kResponseTable = 2644, kDiBlock = 5234, kIgnoredTable = 5327,
                            kFilterDelay = 7917;
    // The regions the tabs keep: the server's 28 bytes, the events' 5188, the digital inputs' 93 and
    // the ignored-packet table with the delay after it.
    static constexpr size_t kServerData = 18, kServerDataSize = 28;
    static constexpr size_t kEventData = 46, kEventDataSize = 5188;
    static constexpr size_t kDiSize = 93;
    static constexpr size_t kFilterData = kIgnoredTable, kFilterDataSize = kSize - kIgnoredTable;
    static constexpr size_t kTableSize = 2590;
    // Offsets in the digital-input block.
    static constexpr size_t kDiPort = 0, kDiAddress = 2, kDiEnabled = 3, kDiContact = 4, kDiSeverity = 5,
                            kDiNames = 9, kDiNameSize = 20, kDiInputs = 4, kDiReserved = 89;
    // The newest version this program knows: 1.2.
    static constexpr int kKnownMajorEnd = 2, kKnownMinorEnd = 3;
    static constexpr int kPacketFilterVersion = 0x0101;

    static uint16_t Get16(const uint8_t* p, size_t offset);
    static uint32_t Get32(const uint8_t* p, size_t offset);
    static void Set16(uint8_t* p, size_t offset, uint16_t value);
    static void Set32(uint8_t* p, size_t offset, uint32_t value);

    static bool IsKnownVersion(const uint8_t* block);
    static int VersionNumber(const uint8_t* block);
    static bool HasPacketFilter(const uint8_t* block) { return VersionNumber(block) >= kPacketFilterVersion; }
    // "%02d.%02d" of major and minor.
    static std::string VersionText(const uint8_t* block);

    // Severity codes 1, 2, 4, 0x20 are entries 0 to 3; any other code: -1.
    static int SeverityEntry(uint8_t code);
    static uint8_t SeverityCode(int entry);
    // A digital input's name: up to its zero byte, 19 characters at most.
    static std::string DiName(const uint8_t* di, int input);
    // Writes the name cut to 19 characters and zero-pads its field.
    static void SetDiName(uint8_t* di, int input, const std::string& name);

    // The block the Write button sends: version and signature from the saved block, then the regions.
    static void Compose(uint8_t* out, const uint8_t* saved, const uint8_t* server, uint32_t packetTimeout,
                        uint32_t charTimeout, const uint8_t* events, const uint8_t* di, const uint8_t* filter);
};
