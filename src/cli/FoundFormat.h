#pragma once
// How `dravist-cli find` prints the adapters it found: the found list's lines (text), one JSON
// object for scripts, or CSV for a spreadsheet. Every field of a record, the same fields for
// the KX16 family and the RV05 (empty where a family has none). Texts from the adapters are
// escaped, so that no field can drive the terminal or break a line.
#include <string>
#include <utility>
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
    void Record(const CBaseFoundInfo& record) { Record(record, {}, ""); }
    // Columns of a command's own after the record's fields (CSV columns, JSON keys), set before the
    // first record, and texts of its own in the JSON object before "count".
    void SetExtraColumns(std::vector<std::string> names) { m_extraNames = std::move(names); }
    void SetTopFields(std::vector<std::pair<std::string, std::string>> fields) { m_top = std::move(fields); }
    // A record with the values of the extra columns (in their order); textTail follows the list line.
    void Record(const CBaseFoundInfo& record, const std::vector<std::string>& extra, const std::string& textTail);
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
    void Header();

    EFormat m_format;
    std::string m_family;
    bool m_header = false;
    std::vector<std::string> m_extraNames;
    std::vector<std::pair<std::string, std::string>> m_top;
    std::vector<std::pair<Fields, std::vector<std::string>>> m_records;
};
