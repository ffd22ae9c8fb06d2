#pragma once
// How `dravist-cli find` prints the adapters it found: the found list's lines (text), one JSON
// object for scripts, or CSV for a spreadsheet. Every field of a record, the same fields for
// the KX16 family and the RV05 (empty where a family has none). Texts from the adapters are
// escaped, so that no field can drive the terminal or break a line.
#include <string>
#include <vector>

class CBaseFoundInfo;

class CFoundPrinter
{
public:
    enum EFormat { kText, kJson, kCsv };

    // The --format option's value: text, json or csv; false for anything else.
    static bool Parse(const std::string& name, EFormat& format);

    CFoundPrinter(EFormat format, std::string family) : m_format(format), m_family(std::move(family)) {}
    // Text: each record as its list line, which the search's first record of an adapter already holds.
    bool PrintsListLines() const { return m_format == kText; }
    // A record as the search lists it (text and CSV at once, JSON at the end).
    void Record(const CBaseFoundInfo& record);
    // After the search: the count line (standard error for JSON and CSV, whose output is data
    // alone), and the JSON object.
    void End(const std::string& countLine);

private:
    struct Fields
    {
        std::string address, serial, mac, name, model, firmware, boot, hardware, target, application,
            applicationVersion, dhcp, netmask, gateway;
    };
    static Fields FieldsOf(const CBaseFoundInfo& record);

    EFormat m_format;
    std::string m_family;
    bool m_header = false;
    std::vector<Fields> m_records;
};
