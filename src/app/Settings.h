#pragma once
// The settings file that stands in for the registry: $DRAVIST_CONFIG, else
// $XDG_CONFIG_HOME/dravist/dravist.ini (~/.config/dravist/dravist.ini). Without a home, under
// $XDG_RUNTIME_DIR, else in a private folder made for the run; relative paths are ignored.
#include <string>

// Built-in archive key (the settings file overrides it). Both the table and the key it gives are
// letters and digits, so the key can be typed as the creator's access code and passed to tools.
constexpr const char* kDefaultArchiveKeyTable = "614F6644457447647844725343466D";
constexpr const char* kDefaultArchiveKeyMask = "17";

class CSettings
{
public:
    // Section of the link time-outs (the registry key's name).
    static constexpr const char* kTimeoutsSection = "Software\\Varnok\\KX Varnok Control";
    // Section of the program's other settings.
    static constexpr const char* kDravistSection = "Dravist";
    static constexpr const char* kSerialPortsSection = "SerialPorts";

    // The file's path; its folder is made when missing. Empty when there is nowhere to keep it.
    static std::string Path();
    // A value of [Dravist] (or another section); the built-in default when the file lacks it.
    static std::string Get(const char* key, const char* section = kDravistSection);
    static int GetInt(const char* key, const char* section = kDravistSection);
    static bool Set(const char* key, const std::string& value, const char* section = kDravistSection);
    // The built-in value of a [Dravist] key ("" when it has none).
    static const char* Default(const char* key);

    // The values the program reads most.
    static std::string DefaultLogin() { return Get("DefaultLogin"); }
    static std::string FtpUser() { return Get("FtpUser"); }
    static std::string FtpPassword() { return Get("FtpPassword"); }
    static std::string SearchBroadcast() { return Get("SearchBroadcast"); }
    static int TelnetPort() { return GetInt("TelnetPort"); }
    static int FtpPort() { return GetInt("FtpPort"); }
};
