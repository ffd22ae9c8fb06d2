#pragma once
// The control ids of the main window's template, as the controls' objectNames, and its timers.
namespace dlgid {
constexpr const char* kArchivePath = "1009";
constexpr const char* kBrowse = "1011";
constexpr const char* kDevice = "1095";
constexpr const char* kAdapter = "1089";
constexpr const char* kModel = "1097";
constexpr const char* kVersion = "1012";
constexpr const char* kIpAddress = "1001";
constexpr const char* kIpLabel = "1003";
constexpr const char* kUdpPort = "1005";
constexpr const char* kManualIp = "1125";
constexpr const char* kTimeouts = "1134";
constexpr const char* kFoundList = "1043";
constexpr const char* kFind = "1045";
constexpr const char* kFoundCount = "1098";
constexpr const char* kAdd = "1006";
constexpr const char* kGlobalSettings = "1099";
constexpr const char* kActionsList = "1027";
constexpr const char* kUpgrade = "1019";
constexpr const char* kTools = "1257";
constexpr const char* kLog = "1033";
constexpr const char* kClose = "2";
constexpr const char* kHelp = "1058";
constexpr const char* kFoundGroup = "foundGroup";
constexpr const char* kFindMenu = "findMenu";
// menu resource 134: its pop-ups and their entries
constexpr const char* kMenuList = "list";
constexpr const char* kMenuLog = "log";
constexpr const char* kMenuTools = "tools";
constexpr const char* kMenuFind = "find";
constexpr const char* kCmdTelnet = "32775";
constexpr const char* kCmdClearList = "32780";
constexpr const char* kCmdRemoveItem = "32781";
constexpr const char* kCmdPing = "32782";
constexpr const char* kCmdWeb = "32783";
constexpr const char* kCmdChipTool = "32784";
constexpr const char* kCmdSettings = "32785";
constexpr const char* kCmdExportLog = "32786";
constexpr const char* kCmdClearLog = "32787";
constexpr const char* kCmdRv05Reset = "32788";
constexpr const char* kCmdToolsExportLog = "32789";
constexpr const char* kCmdRv05Bios = "32790";
// "find" menu entries
constexpr const char* kFindKx16 = "32791";
constexpr const char* kFindKx160 = "32793";
constexpr const char* kFindRv05 = "32792";
}  // namespace dlgid

namespace dlgtimer {
constexpr int kSearchMs = 200;     // timer 1: the KX16 locator
constexpr int kUpgradeMs = 250;    // timer 2: the end of each action
constexpr int kRv05SearchMs = 100; // timer 3: the end of an RV05 search
}  // namespace dlgtimer
