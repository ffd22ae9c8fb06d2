/*
 * Takes members out of an upgrade archive through the Unrar functions. Each method builds the
 * archive key in a stack buffer, makes one library call with it and wipes the buffer right after.
 * The two methods that fill a folder create it first and hand back a text along with their result.
 */
#include "upgrade/Tools.h"

#include <filesystem>

#include "archive/ArchiveKey.h"
#include "archive/rar5/Rar5Crypto.h"
#include "archive/rar5/Unrar.h"

namespace {

constexpr int kErrTextSize = 80;
constexpr const char* kBadKeySetting = "The archive key setting is not valid";


// create_directories returns false for a folder that is already there, so is_directory gives the
// answer. Both calls take ec and so report errors without throwing.
bool MakeFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

int CTools::ExtractVersionIni(const std::string& archivePath, const std::string& destFile)
{
    char key[kArchiveKeyBuffer];
    if (!BuildArchiveKey(key)) return -1;
    const int rc = UnrarSpecFile2(archivePath.c_str(), "version.ini", destFile.c_str(), key);
    // Wiped before rc is looked at, so the key is cleared after success and failure alike.
    rar5::Wipe(key, sizeof key);
    // The library's own code is passed on, so callers should test for non-zero, not for -1.
    return rc;
}

int CTools::ExtractFile(const std::string& archivePath, const std::string& member, const std::string& destFolder,
                        std::string& errText)
{
    MakeFolder(destFolder);
    char key[kArchiveKeyBuffer];
    if (!BuildArchiveKey(key)) {
        errText = kBadKeySetting;
        return -1;
    }
    const int rc = UnrarSpecFile(archivePath.c_str(), member.c_str(), destFolder.c_str(), key);
    rar5::Wipe(key, sizeof key);
    char text[kErrTextSize];
    GetLastUnrarErr(text, kErrTextSize);
    errText = text;
    // Every non-zero library code becomes -1 here; the reason is left only in errText.
    return rc == 0 ? 0 : -1;
}

int CTools::ExtractAll(const std::string& archivePath, const std::string& destFolder, std::string& errText)
{
    MakeFolder(destFolder);
    char key[kArchiveKeyBuffer];
    if (!BuildArchiveKey(key)) {
        errText = kBadKeySetting;
        return -1;
    }
    const int rc = UnrarFiles(archivePath.c_str(), destFolder.c_str(), key);
    rar5::Wipe(key, sizeof key);
    char text[kErrTextSize];
    GetLastUnrarErr(text, kErrTextSize);
    errText = text;
    return rc == 0 ? 0 : -1;
}
