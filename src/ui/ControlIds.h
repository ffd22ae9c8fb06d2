#pragma once
// The ids of the window templates and their controls. A control's objectName is its id as text,
// so that the window tests find each control by the same name the window gives it.
// IDD_ a dialog template, IDC_ a control, IDM_ a menu command.

// Buttons every dialog shares (the platform's OK and Cancel; the main window's "Close" is Cancel).
inline constexpr char IDC_OK[] = "1";
inline constexpr char IDC_CANCEL[] = "2";

// About box.
inline constexpr char IDD_ABOUT[] = "100";

// Main window.
inline constexpr char IDD_MAIN[] = "102";
inline constexpr char IDC_LOG_LIST[] = "1033";
inline constexpr char IDC_HELP[] = "1058";
inline constexpr char IDM_LOG_EXPORT[] = "32786";
inline constexpr char IDM_LOG_CLEAR[] = "32787";

// Archive creator.
inline constexpr char IDD_ARCHIVE_CREATOR[] = "139";
inline constexpr char IDC_CREATOR_CODE_LABEL[] = "1070";
inline constexpr char IDC_CREATOR_CODE[] = "1069";
inline constexpr char IDC_CREATOR_PASSED[] = "1075";
inline constexpr char IDC_CREATOR_CAPS[] = "1083";
inline constexpr char IDC_CREATOR_NO_TOOLS[] = "1082";
inline constexpr char IDC_CREATOR_ARCHIVE_LABEL[] = "1072";
inline constexpr char IDC_CREATOR_ARCHIVE[] = "1071";
inline constexpr char IDC_CREATOR_BROWSE_ARCHIVE[] = "1074";
inline constexpr char IDC_CREATOR_FOLDER_LABEL[] = "1076";
inline constexpr char IDC_CREATOR_FOLDER[] = "1077";
inline constexpr char IDC_CREATOR_BROWSE_FOLDER[] = "1073";
inline constexpr char IDC_CREATOR_LIST[] = "1091";
inline constexpr char IDC_CREATOR_ADD[] = "1092";
inline constexpr char IDC_CREATOR_REMOVE[] = "1093";
inline constexpr char IDC_CREATOR_CLEAR[] = "1021";
inline constexpr char IDC_CREATOR_CREATE[] = "1078";
inline constexpr char IDC_CREATOR_PROGRESS[] = "1080";

// Link time-outs.
inline constexpr char IDD_CONN_TIMEOUTS[] = "151";
inline constexpr char IDC_TELNET_TIMEOUT[] = "1129";
inline constexpr char IDC_TELNET_RETRY[] = "1130";
inline constexpr char IDC_FTP_TIMEOUT[] = "1131";
inline constexpr char IDC_FTP_RETRY[] = "1132";
inline constexpr char IDC_FTP_PASSIVE[] = "1133";
inline constexpr char IDC_UDP_TIMEOUT[] = "1134";
inline constexpr char IDC_UDP_RETRY[] = "1135";
inline constexpr char IDC_TIMEOUTS_DEFAULTS[] = "1136";
inline constexpr char IDC_TIMEOUTS_HELP[] = "1297";

// Wait note of a search being closed.
inline constexpr char IDD_CLOSE_SEARCH[] = "162";
inline constexpr char IDC_CLOSE_SEARCH_TEXT[] = "1176";

// TCP window size.
inline constexpr char IDD_TCP_WINDOW_SIZE[] = "195";
inline constexpr char IDC_TCP_OLD_SIZE[] = "1266";
inline constexpr char IDC_TCP_NEW_SIZE[] = "1267";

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
