#pragma once
// Intel-hex test images: records written by hand (independently of the program's writer) and a
// BIOS image with the start-up template that the upgrade personalises.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CTmpFileManager;

namespace testbios {

using Bytes = std::vector<uint8_t>;

// One record line (with "\n"); checksum computed here unless one is given.
std::string Record(int type, uint16_t address, const Bytes& data, int checksum = -1);
std::string EndRecord();
// A data block as records of `perRecord` bytes.
std::string DataRecords(uint16_t address, const Bytes& data, int perRecord = 16);
Bytes FromText(const std::string& text);
Bytes RandomBytes(size_t n, uint32_t seed);

// The template of the image's start-up configuration, as the BIOS carries it.
std::string TemplateText();
// A segmented image: a segment record, `before` random bytes, the template, `after` random bytes.
std::string TemplateImage(size_t before = 300, size_t after = 40, uint32_t seed = 7);

// A temporary-file manager that the program reaches through theTmpFiles, for one test.
class TmpFilesScope
{
public:
    TmpFilesScope();
    ~TmpFilesScope();
    TmpFilesScope(const TmpFilesScope&) = delete;
    TmpFilesScope& operator=(const TmpFilesScope&) = delete;
    CTmpFileManager& Files() { return *m_files; }
    // A new temporary file holding text; its number.
    int NewFile(const char* prefix, const std::string& text);

private:
    std::unique_ptr<CTmpFileManager> m_files;
    CTmpFileManager* m_old;
};

} // namespace testbios
