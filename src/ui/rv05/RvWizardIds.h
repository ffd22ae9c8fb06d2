/*
 * Names the widgets, modes, help contexts and string resources that the pages of both RV05 wizards
 * share. Pages pass the names to setObjectName and the RES_ numbers to LoadResString or the info
 * log. It holds constants only and keeps no state.
 */
#pragma once
// Control ids (objectNames) of the RV05 reset and BIOS wizards, and their help contexts.
namespace rvwiz {

constexpr const char* kBiosPathEdit = "biosPathEdit";
constexpr const char* kBiosPathLabel = "biosPathLabel";
constexpr const char* kBrowseButton = "browseButton";
constexpr const char* kIntroText = "introText";
constexpr const char* kAffectsText = "affectsText";
constexpr const char* kAffectsList = "affectsList";
constexpr const char* kDoneCheck = "doneCheck";
constexpr const char* kPortList = "portList";
constexpr const char* kTestButton = "testButton";
constexpr const char* kTestResult = "testResult";
constexpr const char* kNextHint = "nextHint";
constexpr const char* kProgressLabel = "progressLabel";
constexpr const char* kProgressBar = "progressBar";
constexpr const char* kResultLine = "resultLine";
constexpr const char* kStepsHeading = "stepsHeading";
// Indexed from zero while the names count from one: kStep[0] is "step1" and kStep[4] is "step5".
constexpr const char* kStep[5] = {"step1", "step2", "step3", "step4", "step5"};

enum Mode : int { kModeReset = 0, kModeBios = 1 };

// Help contexts by page (0..3; page 4 split by result) and mode.
constexpr int kHelpReset[5] = {19, 20, 21, 22, 23};
// Runs in step with kHelpReset, each context 5 higher: index 2 gives 21 for the reset and 26 for
// the BIOS.
constexpr int kHelpBios[5] = {24, 25, 26, 27, 28};

// Resource strings.
enum : int {
    RES_TITLE_RESET = 248,
    RES_STARTED_RESET = 258,
    RES_RESULT_RESET_OK = 259,
    RES_TITLE_BIOS = 262,
    RES_BIOS_AFFECTS = 264,
    RES_BIOS_INTRO = 267,
    RES_BIOS_DONE = 270,
    RES_RESULT_BIOS_OK = 271,
    RES_STARTED_BIOS = 272,
    RES_RESET_FAILED = 273,
    RES_BIOS_FAILED = 274,
    RES_BIOS_NEXT_HINT = 276,
    RES_BIOS_AFFECTS_LIST = 279,
};

} // namespace rvwiz
