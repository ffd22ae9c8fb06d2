#include "upgrade/UnpackSequence.h"

#include "app/CtrlInfoLog.h"
#include "archive/ArchivePaths.h"
#include "base/TmpFileManager.h"
#include "archive/VersionIni.h"
#include "upgrade/Tools.h"

namespace {

constexpr int kErrExtract = -7;

}  // namespace

int UnpackAdapterArchive(const std::string& archivePath, const std::string& device, const std::string& modelCode,
                         int unpackFolder, tagUnpackedArchive& out)
{
    out = tagUnpackedArchive();
    LogLine(kLogProgress, IDS_UNPACKING_FILES);
    const char* folder = theTmpFiles ? theTmpFiles->GetName(unpackFolder) : nullptr;
    if (!folder || !*folder) return kErrExtract;
    CTools tools;
    const std::string manifestPath = archivepaths::Join(folder, "version.ini");
    if (tools.ExtractVersionIni(archivePath, manifestPath) != 0) return kErrExtract;

    CVersionIni manifest;
    manifest.SetPath(manifestPath);
    // No match (or a name that would leave the unpack folder) leaves the name empty, and the
    // extraction below fails.
    manifest.GetArchive(modelCode, device, out.memberName, out.version, out.versionEx);

    std::string errText;
    const int rc = out.memberName.empty() ? -1 : tools.ExtractFile(archivePath, out.memberName, folder, errText);
    if (out.memberName.empty()) errText = "No archive in the manifest for this model and device";
    LogLine(kLogPlain, errText);
    if (rc != 0) return kErrExtract;
    out.innerPath = archivepaths::Join(folder, out.memberName);
    return 0;
}
