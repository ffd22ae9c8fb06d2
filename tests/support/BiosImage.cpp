/*
 * Composes Intel HEX text from raw bytes, up to a whole segmented BIOS image with a configuration
 * template between random bytes. Record formats one line, DataRecords cuts a block into such
 * lines, and TemplateImage joins them with segment, start and end records. The random parts depend
 * on the seed alone, so a test can build the same image again. TmpFilesScope puts a manager of its
 * own behind theTmpFiles and restores the previous one at its end.
 */
#include "BiosImage.h"

#include "TestEnv.h"
#include "base/TmpFileManager.h"

#include <cstdio>
#include <random>

namespace testbios {

std::string Record(int type, uint16_t address, const Bytes& data, int checksum)
{
    Bytes raw{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(type)};
    raw.insert(raw.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : raw) sum += b;
    // The checksum brings the sum of the bytes to 0 modulo 256: type 2 with data E0 00 sums to
    // 02+02+E0 = E4, so 1C is added. Passing a value of 0 or more writes that instead, which lets
    // a test make a bad record.
    raw.push_back(checksum >= 0 ? static_cast<uint8_t>(checksum) : static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : raw) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

std::string EndRecord() { return ":00000001FF\n"; }

std::string DataRecords(uint16_t address, const Bytes& data, int perRecord)
{
    std::string out;
    for (size_t i = 0; i < data.size(); i += static_cast<size_t>(perRecord)) {
        size_t n = std::min(data.size() - i, static_cast<size_t>(perRecord));
        // With 40 bytes at 0x0100 and 16 per record, the records start at 0x0100, 0x0110 and
        // 0x0120 and hold 16, 16 and 8 bytes.
        out += Record(0, static_cast<uint16_t>(address + i), Bytes(data.begin() + i, data.begin() + i + n));
    }
    return out;
}

Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

std::string TemplateText()
{
    return "[IP]\r\nADDRESS=$$$.$$$.$$$.$$$\r\nNETMASK=$$$.$$$.$$$.$$$\r\nGATEWAY=$$$.$$$.$$$.$$$\r\n"
           "DHCP=$\r\nTCPIPMEM=$$$\r\n[STDIO]\r\nFOCUS=SHELL\r\n";
}

std::string TemplateImage(size_t before, size_t after, uint32_t seed)
{
    Bytes data = RandomBytes(before, seed);
    Bytes t = FromText(TemplateText());
    data.insert(data.end(), t.begin(), t.end());
    Bytes tail = RandomBytes(after, seed + 1);
    data.insert(data.end(), tail.begin(), tail.end());
    Bytes code = RandomBytes(100, seed + 2);
    // The template lies in segment F000 at offset 0x0100 + before. With the default 300 that is
    // 0x022C, 12 bytes into a record, so its text is split across record lines and cannot be found
    // by searching the file as text.
    return Record(2, 0, {0xE0, 0x00}) + DataRecords(0x0000, code) + Record(2, 0, {0xF0, 0x00}) +
           DataRecords(0x0100, data) + Record(3, 0, {0xFC, 0x00, 0x00, 0x00}) + EndRecord();
}

TmpFilesScope::TmpFilesScope() : m_files(std::make_unique<CTmpFileManager>()), m_old(theTmpFiles)
{
    theTmpFiles = m_files.get();
}

TmpFilesScope::~TmpFilesScope()
{
    theTmpFiles = m_old;
}

int TmpFilesScope::NewFile(const char* prefix, const std::string& text)
{
    int n = m_files->CreateTmpFile(prefix);
    testenv::WriteFile(m_files->GetName(n), text);
    return n;
}

} // namespace testbios
