#pragma once
// Helpers of the archive tests: upgrade folders on disk, the process's temporary-file manager for
// one test, and folder comparison.
#include "base/TmpFileManager.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace archivekit {

struct UpgradeFolder
{
    std::string adapter = "kx16";
    std::string version = "1.00";
    std::string versionEx;
    std::string model = "S";
    std::string devices = "ups1";
    std::string minRequired;
    // relative path ("/" separated) -> contents; a path ending in "/" is an empty folder
    std::map<std::string, std::string> files;
};

// Writes upgrade.ini (section Upgrade and a short script) and the files under path.
void MakeUpgradeFolder(const std::string& path, const UpgradeFolder& f);
// Packs the example folder examples/<family> with dravist-cli into <work>/<family>.kxa (from a
// copy under <work>/src: the creator writes each folder's crc.ini while it packs). The archive's
// path, or "" with why (the command's output) when it could not be made.
std::string PackExample(const std::string& family, const std::string& work, std::string& why);
void WriteTree(const std::string& root, const std::map<std::string, std::string>& files);
// Every file and folder under root: relative path -> contents ("/" suffix and "" for folders).
std::map<std::string, std::string> ReadTree(const std::string& root);
// Paths under root, relative, for checking that nothing appeared outside a destination.
std::vector<std::string> ListAll(const std::string& root);

// A temporary-file manager set as theTmpFiles for the object's life.
class TmpFilesScope
{
public:
    TmpFilesScope();
    ~TmpFilesScope();
    CTmpFileManager& Get() { return *m_mgr; }

private:
    std::unique_ptr<CTmpFileManager> m_mgr;
    CTmpFileManager* m_old;
};

// The built-in key table and password.
std::string KeyTable();
std::string Password();

// The archive library's last error text of this thread.
std::string TPackError();

// Flips a byte of the member's stored data in the image of an inner ZIP archive (past its cipher
// header), so that its authentication fails; false when the member is not there.
bool DamageZipMember(std::string& zip, const std::string& member);

// Runs a program (argument vector) and answers its exit status; output into out when given.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr, const std::string& cwd = "");

}  // namespace archivekit
