/*
 * Lists a folder's sub-folders, sums each through TPack and writes the results as INI sections,
 * which the read methods later look up by part name. Start does the listing and opens the file on
 * the caller's thread, then hands the open file to Write on another thread; Finish collects its
 * result. Writing and lookup both pass names through NormaliseName, so they must keep sharing it.
 */
#include "archive/CrcIni.h"

#include "archive/ArchivePaths.h"
#include "base/IniFile.h"
#include "base/UniqueFd.h"
#include "archive/tpack/TPack.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

std::string CCrcIni::NormaliseName(const std::string& name)
{
    // Only the space character is replaced: "Main Board" becomes "main_board", the same section as
    // a part named "main_board".
    std::string out = name;
    for (auto& c : out) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

uint32_t CCrcIni::ParseHex(const std::string& text)
{
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    uint32_t v = 0;
    // "2a" gives 2, then 2 << 4 | 10 = 42. Past eight digits the highest ones are shifted out, and
    // "0x1F" gives 0 because reading stops at the x.
    for (; pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos])));
        v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

void CCrcIni::SetFolder(const std::string& folder) { m_path = archivepaths::Join(folder, "crc.ini"); }

void CCrcIni::Delete() { ::unlink(m_path.c_str()); }

int CCrcIni::Create(const std::string& folder)
{
    Start(folder);
    return Finish();
}

int CCrcIni::Start(const std::string& folder)
{
    // An earlier run must end first, as its thread still uses m_path and m_error.
    Finish();
    m_error.clear();
    m_result = -1;
    CUniqueDir dir(::opendir(folder.c_str()));
    if (!dir) {
        m_error = "Cannot read folder " + folder + ": " + std::strerror(errno);
        return m_result;
    }
    // The parts in the order the folder lists them, which is the order of the file's sections.
    std::vector<std::string> parts;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st{};
        // Links are not followed: what is packed is what is checksummed.
        if (::lstat(archivepaths::Join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) parts.push_back(name);
    }
    dir.reset();
    m_result = 1;
    if (parts.empty()) return m_result;
    CUniqueFile out(std::fopen(m_path.c_str(), "w"));
    if (!out) {
        m_error = "Cannot write " + m_path + ": " + std::strerror(errno);
        m_result = -1;
        return m_result;
    }
    // The thread works on this object, so the path must stay unchanged and the error unread until
    // Finish. On destruction m_pending goes before the strings declared above it, and its
    // destructor waits for the thread.
    m_pending = std::async(std::launch::async, [this, folder, parts = std::move(parts), file = std::move(out)]() mutable {
        return Write(folder, parts, std::move(file));
    });
    return 0;
}

int CCrcIni::Finish()
{
    // get() empties the future, so a repeated Finish answers from m_result.
    if (m_pending.valid()) m_result = m_pending.get();
    return m_result;
}

int CCrcIni::Write(const std::string& folder, const std::vector<std::string>& parts, CUniqueFile out)
{
    bool failed = false;
    for (const auto& name : parts) {
        TPack_InitNewCrc32();
        uint64_t size = 0;
        const uint32_t crc = TPack_FolderCrc32(archivepaths::Join(folder, name).c_str(), &size);
        if (std::fprintf(out.get(), "[%s]\nsize=%llu\ncrc32=%08X\n\n", NormaliseName(name).c_str(),
                         static_cast<unsigned long long>(size), crc) < 0)
            failed = true;
    }
    // Closing flushes buffered text, so a full disk may show only here; the result is therefore
    // checked.
    if (std::fclose(out.release()) != 0) failed = true;
    if (failed) m_error = "Cannot write " + m_path;
    return failed ? -1 : 0;
}

void CCrcIni::WriteActual(const std::string& partName, const std::string& outPath)
{
    const std::string section = NormaliseName(partName);
    std::unique_ptr<FILE, FileCloser> out(std::fopen(outPath.c_str(), "w"));
    if (!out) return;
    // Room for the 20 digits of the largest 64-bit size.
    char size[25], crc[25];
    GetPrivateProfileStringA(section.c_str(), "size", "0", size, sizeof size, m_path.c_str());
    GetPrivateProfileStringA(section.c_str(), "crc32", "0", crc, sizeof crc, m_path.c_str());
    std::fprintf(out.get(), "[actual_crc]\nsize=%s\ncrc32=%s\n\n", size, crc);
}

uint32_t CCrcIni::GetCrc(const std::string& section) const
{
    char crc[25];
    GetPrivateProfileStringA(NormaliseName(section).c_str(), "crc32", "0", crc, sizeof crc, m_path.c_str());
    return ParseHex(crc);
}
