#pragma once
// The control ids (object names) of the RV05 property sheet, its pages, the application page's
// tabs and the templates dialogs; the tests find the controls by them.
namespace rvid {
// sheet
inline constexpr const char* Sheet = "rvProperties";
inline constexpr const char* Pages = "rvPages";
inline constexpr const char* Ok = "1";
inline constexpr const char* Cancel = "2";
inline constexpr const char* Help = "9";
// Each page's line naming what was not read from the converter.
inline constexpr const char* NotRead = "rvNotRead";
// Network
inline constexpr const char* NetPage = "rvNet";
inline constexpr const char* IpMode = "rvIpMode";
inline constexpr const char* IpAddress = "rvIpAddress";
inline constexpr const char* Netmask = "rvNetmask";
inline constexpr const char* Gateway = "rvGateway";
inline constexpr const char* Mac = "rvMac";
inline constexpr const char* NetWrite = "rvNetWrite";
inline constexpr const char* Locate = "rvLocate";
inline constexpr const char* WarnGroup = "rvWarnGroup";
inline constexpr const char* WarnTitle = "rvWarnTitle";
inline constexpr const char* WarnText = "rvWarnText";
// Software
inline constexpr const char* SoftPage = "rvSoft";
inline constexpr const char* Firmware = "rvFirmware";
inline constexpr const char* Bios = "rvBios";
inline constexpr const char* AppName = "rvAppName";
inline constexpr const char* AppVersion = "rvAppVersion";
inline constexpr const char* AppId = "rvAppId";
inline constexpr const char* CreationDate = "rvCreationDate";
inline constexpr const char* AppSize = "rvAppSize";
inline constexpr const char* Mode = "rvMode";
inline constexpr const char* State = "rvState";
// Hardware
inline constexpr const char* HardPage = "rvHard";
inline constexpr const char* Type = "rvType";
inline constexpr const char* Nic = "rvNic";
inline constexpr const char* SerialNo = "rvSerialNo";
// System
inline constexpr const char* SystemPage = "rvSystem";
inline constexpr const char* DeviceName = "rvDeviceName";
inline constexpr const char* ChangePassword = "rvChangePassword";
inline constexpr const char* OldPassword = "rvOldPassword";
inline constexpr const char* NewPassword = "rvNewPassword";
inline constexpr const char* ConfirmPassword = "rvConfirmPassword";
inline constexpr const char* OldCount = "rvOldCount";
inline constexpr const char* NewCount = "rvNewCount";
inline constexpr const char* ConfirmCount = "rvConfirmCount";
inline constexpr const char* Change = "rvChange";
inline constexpr const char* CapsLock = "rvCapsLock";
// Service
inline constexpr const char* ServicePage = "rvService";
inline constexpr const char* Store = "rvStore";
inline constexpr const char* Load = "rvLoad";
inline constexpr const char* StorePath = "rvStorePath";
inline constexpr const char* LoadPath = "rvLoadPath";
inline constexpr const char* RestartAfterLoad = "rvRestartAfterLoad";
inline constexpr const char* LoadNetwork = "rvLoadNetwork";
// Application
inline constexpr const char* UserPage = "rvUser";
// The application page goes by User in its ids, as in the class CPpageRvUser that the sheet adds
// last.
inline constexpr const char* UserTabs = "rvUserTabs";
inline constexpr const char* UserWrite = "rvUserWrite";
inline constexpr const char* ServerPort = "rvServerPort";
// With QString::arg the pattern becomes a real name: row 3 gives rvFilterUse3. Rows count from 1,
// so a loop from 0 must pass its index plus one.
inline constexpr const char* FilterUse = "rvFilterUse%1";      // 1 to 4
// The text says Ip where the constant says Address, so row 2 is rvFilterIp2 and not
// rvFilterAddress2.
inline constexpr const char* FilterAddress = "rvFilterIp%1";   // 1 to 4
inline constexpr const char* PortSelect = "rvPortSelect";
inline constexpr const char* Baud = "rvBaud";
inline constexpr const char* Parity = "rvParity";
inline constexpr const char* DataBits = "rvDataBits";
inline constexpr const char* StopBits = "rvStopBits";
inline constexpr const char* Flow = "rvFlow";
inline constexpr const char* PacketTimeout = "rvPacketTimeout";
inline constexpr const char* CharTimeout = "rvCharTimeout";
inline constexpr const char* FilterGroup = "rvFilterGroup";
inline constexpr const char* FilterDelay = "rvFilterDelay";
inline constexpr const char* SerialTemplates = "rvSerialTemplates";
inline constexpr const char* EventPort = "rvEventPort";
inline constexpr const char* Polling = "rvPolling";
inline constexpr const char* TimeLimit = "rvTimeLimit";
inline constexpr const char* MaxErrors = "rvMaxErrors";
inline constexpr const char* EventTemplates = "rvEventTemplates";
inline constexpr const char* DiPort = "rvDiPort";
// Unlike the filter addresses this is a single field with no row number, and its text does say
// Address.
inline constexpr const char* DiAddress = "rvDiAddress";
inline constexpr const char* DiUse = "rvDiUse%1";              // 1 to 4
// This and the next two are patterns like DiUse: number 4 gives rvDiName4, rvDiContact4 and
// rvDiSeverity4.
inline constexpr const char* DiName = "rvDiName%1";
inline constexpr const char* DiContact = "rvDiContact%1";
inline constexpr const char* DiSeverity = "rvDiSeverity%1";
inline constexpr const char* ConfigActual = "rvConfigActual";
inline constexpr const char* ConfigKnown = "rvConfigKnown";
// Packet templates and the mask
inline constexpr const char* Templates = "rvTemplates";
// The texts of the lists drop the word List, so rvRequests is the list and rvRequestGroup the
// group; a search by the prefix rvRequest would match both.
inline constexpr const char* RequestList = "rvRequests";
inline constexpr const char* ResponseList = "rvResponses";
inline constexpr const char* IgnoredList = "rvIgnored";
inline constexpr const char* RequestGroup = "rvRequestGroup";
inline constexpr const char* ResponseGroup = "rvResponseGroup";
inline constexpr const char* IgnoredGroup = "rvIgnoredGroup";
// Also the beginning of the next three names, so a search must compare the whole text, not a
// prefix.
inline constexpr const char* Mask = "rvMask";
inline constexpr const char* MaskBits = "rvMaskBits";
inline constexpr const char* MaskHex = "rvMaskHex";
inline constexpr const char* MaskDec = "rvMaskDec";
} // namespace rvid
