#pragma once
// crc.ini: one section per part (top-level folder) of an inner archive with its size and checksum,
// and the one-section "actual" file the adapter keeps from its last upgrade.
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

class CCrcIni
{
public:
    CCrcIni() = default;

    void SetFolder(const std::string& folder);
    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }
    void Delete();
    // Writes an entry per sub-folder of folder. 0 written, 1 nothing to write (no sub-folder: no file),
    // -1 when the file could not be created or written.
    int Create(const std::string& folder);
    // Create in two halves, so that other work goes on while the sub-folders are summed: Start
    // creates the file (empty) when there is a sub-folder and sums them on a thread of its own;
    // Finish waits for the sums to be written and answers as Create would have. Start answers 1 or
    // -1 when there is nothing to wait for (Finish then answers the same), 0 when started.
    int Start(const std::string& folder);
    int Finish();
    // Why the last Create answered -1.
    const std::string& GetLastError() const { return m_error; }
    // The part's size and crc32 texts copied into a new "[actual_crc]" file at outPath.
    void WriteActual(const std::string& partName, const std::string& outPath);
    // crc32 of the (normalised) section as hexadecimal; 0 when missing or not hexadecimal.
    uint32_t GetCrc(const std::string& section) const;

    // Blanks become "_", letters lower case.
    static std::string NormaliseName(const std::string& name);
    // Leading blanks skipped, hexadecimal digits up to the first other character.
    static uint32_t ParseHex(const std::string& text);

private:
    // Sums the parts of folder into out, on Start's thread.
    int Write(const std::string& folder, const std::vector<std::string>& parts, CUniqueFile out);

    std::string m_path = "../crc.ini";
    std::string m_error;
    std::future<int> m_pending;
    int m_result = 1;
};
