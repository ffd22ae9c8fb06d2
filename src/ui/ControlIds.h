#pragma once
// The ids of the window templates and their controls. A control's objectName is its id as text,
// so that the window tests find each control by the same name the window gives it.
// kDlg... a dialog template, kCmd... a menu command, any other k... a control.

namespace dlgid {

// Buttons every dialog shares (the platform's OK and Cancel; the main window's "Close" is Cancel).
constexpr const char* kOk = "1";
constexpr const char* kCancel = "2";

// About box.
constexpr const char* kDlgAbout = "100";

// Main window.
constexpr const char* kDlgMain = "102";

// Archive creator.
constexpr const char* kDlgArchiveCreator = "139";
constexpr const char* kCreatorCodeLabel = "1070";
constexpr const char* kCreatorCode = "1069";
constexpr const char* kCreatorPassed = "1075";
constexpr const char* kCreatorCaps = "1083";
constexpr const char* kCreatorNoTools = "1082";
constexpr const char* kCreatorArchiveLabel = "1072";
constexpr const char* kCreatorArchive = "1071";
constexpr const char* kCreatorBrowseArchive = "1074";
constexpr const char* kCreatorFolderLabel = "1076";
constexpr const char* kCreatorFolder = "1077";
constexpr const char* kCreatorBrowseFolder = "1073";
constexpr const char* kCreatorList = "1091";
constexpr const char* kCreatorAdd = "1092";
constexpr const char* kCreatorRemove = "1093";
constexpr const char* kCreatorClear = "1021";
constexpr const char* kCreatorCreate = "1078";
constexpr const char* kCreatorProgress = "1080";

// Link time-outs.
constexpr const char* kDlgConnTimeouts = "151";
constexpr const char* kTelnetTimeout = "1129";
constexpr const char* kTelnetRetry = "1130";
constexpr const char* kFtpTimeout = "1131";
constexpr const char* kFtpRetry = "1132";
constexpr const char* kFtpPassive = "1133";
constexpr const char* kUdpTimeout = "1134";
constexpr const char* kUdpRetry = "1135";
constexpr const char* kTimeoutsDefaults = "1136";
constexpr const char* kTimeoutsHelp = "1297";

// Wait note of a search being closed.
constexpr const char* kDlgCloseSearch = "162";
constexpr const char* kCloseSearchText = "1176";

// TCP window size.
constexpr const char* kDlgTcpWindowSize = "195";
constexpr const char* kTcpOldSize = "1266";
constexpr const char* kTcpNewSize = "1267";

// The main window's template and its menus.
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
