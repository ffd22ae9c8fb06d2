#pragma once
// `dravist --rv05-sheet ADDRESS [PORT]`: the RV05 property sheet on its own, for the converter at
// that address (found by a search sent to it alone), with a plain password prompt as its login.
#include <string>

class CRv05FoundInfo;

class CRvSheetLauncher
{
public:
    static constexpr const char* kOption = "--rv05-sheet";
    static constexpr int kSearchMs = 4000;
    // The process's exit code: 0 after the sheet, 1 when the address is bad or nobody answers.
    static int Run(const std::string& address, const std::string& port);
    // The converter at the dotted address, fully read (on the calling thread); false when none answers.
    static bool FindConverter(const std::string& address, CRv05FoundInfo& out);
};
