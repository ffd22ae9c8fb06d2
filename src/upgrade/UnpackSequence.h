#pragma once
// What the interpreter's worker runs before an adapter's script: the manifest and the inner archive
// for the adapter's model code and device are taken out of the upgrade archive into the unpack
// folder (a temporary folder of theTmpFiles, made by the interpreter's start).
#include <string>

struct tagUnpackedArchive
{
    std::string innerPath;  // unpack folder + "/" + member name: the archive the script opens
    std::string memberName;
    std::string version;
    std::string versionEx;
};

// Logs "Unpacking files ..." (kind 4), extracts version.ini, looks the inner archive up and extracts
// it (the library's text is logged with kind 0 either way). 0, or -7 when an extraction failed
// (the caller reports error -7 and ends the run with -1).
int UnpackAdapterArchive(const std::string& archivePath, const std::string& device, const std::string& modelCode,
                         int unpackFolder, tagUnpackedArchive& out);
