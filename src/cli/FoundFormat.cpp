/*
 * Turns found adapter records into text lines, CSV rows or one JSON object on standard output.
 * Record branches on the format: text prints the record's own list line, while CSV and JSON first
 * go through FieldsOf, which maps both families onto one set of strings. CSV rows leave at once
 * under a header that is written a single time; JSON records wait in m_records until End. The
 * extra column names size both header and rows, so they must stay unchanged from the first record
 * to End.
 */
#include "cli/FoundFormat.h"

#include "app/TextEscape.h"
#include "discovery/Kx16FoundInfo.h"
#include "discovery/Rv05FoundInfo.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <initializer_list>

namespace {

// Quoted when it holds a separator, a quote or a blank at an end (RFC 4180).
std::string Csv(const std::string& field)
{
    // Escaping comes before the quoting test, so the test sees the text that is really printed. A
    // field a"b comes out as "a""b", and an empty field stays empty without quotes.
    const std::string text = EscapeControlChars(field);
    if (text.find_first_of(",\"") == std::string::npos && (text.empty() || (text.front() != ' ' && text.back() != ' ')))
        return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The order here must match the value list in Record, which is written out separately; a column
// added to one alone shifts the data under the wrong names.
const char* const kColumns = "family,address,serial,mac,name,model,firmware,boot,hardware,target,application,"
                             "application_version,dhcp,netmask,gateway";

}  // namespace

bool CFoundPrinter::Parse(const std::string& name, EFormat& format)
{
    if (name == "text") format = kText;
    else if (name == "json") format = kJson;
    else if (name == "csv") format = kCsv;
    else return false;
    return true;
}

// Fields that a family lacks stay empty strings. dhcp always holds a decimal number, because End
// turns it back into an integer with std::stoi, which throws on empty text.
CFoundPrinter::Fields CFoundPrinter::FieldsOf(const CBaseFoundInfo& r)
{
    Fields f;
    f.address = r.m_ip;
    f.serial = r.m_serial;
    f.name = r.m_name;
    f.netmask = r.m_netmask;
    f.gateway = r.m_gateway;
    f.dhcp = std::to_string(r.m_dhcp);
    if (const auto* kx = dynamic_cast<const CKx16FoundInfo*>(&r)) {
        f.mac = kx->m_physAddress;
        f.model = kx->m_model;
        f.firmware = kx->m_rtosVersion;
        f.boot = kx->m_bootVersion;
        f.hardware = kx->m_hwRevision;
        f.target = kx->m_target;
    } else if (const auto* rv = dynamic_cast<const CRv05FoundInfo*>(&r)) {
        f.mac = rv->m_macText;
        f.model = rv->m_modelName;
        f.firmware = rv->m_firmwareVersion;
        f.boot = rv->m_biosVersion;
        f.application = rv->m_appName;
        f.applicationVersion = rv->m_appVersion;
        f.dhcp = std::to_string(rv->m_ipMode);
    }
    return f;
}

void CFoundPrinter::Header()
{
    // Both Record and End call this, so a search that found nothing still gives a CSV with its
    // column line.
    if (m_header) return;
    std::printf("%s", kColumns);
    for (const auto& name : m_extraNames) std::printf(",%s", Csv(name).c_str());
    std::printf("\n");
    m_header = true;
}

void CFoundPrinter::Record(const CBaseFoundInfo& record, const std::vector<std::string>& extra,
                           const std::string& textTail)
{
    if (m_format == kText) {
        std::printf("%s%s\n", EscapeControlChars(record.ListText()).c_str(), EscapeControlChars(textTail).c_str());
        return;
    }
    const Fields f = FieldsOf(record);
    std::vector<std::string> values = extra;
    // Missing extra values become empty and surplus ones are dropped. Each row then has as many
    // columns as the header, and End can index the values by m_extraNames.
    values.resize(m_extraNames.size());
    if (m_format == kJson) {
        m_records.emplace_back(f, std::move(values));
        return;
    }
    Header();
    // The first column is recognised by its address, not its text, so another field equal to the
    // family name still gets its comma.
    for (const std::string* v : std::initializer_list<const std::string*>{&m_family, &f.address, &f.serial, &f.mac, &f.name, &f.model, &f.firmware, &f.boot,
                                 &f.hardware, &f.target, &f.application, &f.applicationVersion, &f.dhcp, &f.netmask,
                                 &f.gateway})
        std::printf("%s%s", v == &m_family ? "" : ",", Csv(*v).c_str());
    for (const auto& v : values) std::printf(",%s", Csv(v).c_str());
    std::printf("\n");
}

void CFoundPrinter::End(const std::string& countLine)
{
    if (m_format == kText) {
        std::printf("%s\n", countLine.c_str());
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s\n", countLine.c_str());
    if (m_format == kCsv) {
        Header();
        std::fflush(stdout);
        return;
    }
    using json = nlohmann::ordered_json;
    // ordered_json keeps the order of insertion, which puts the top fields between "family" and
    // "count".
    json out = {{"format", 1}, {"family", m_family}};
    for (const auto& [key, value] : m_top) out[key] = value;
    out["count"] = m_records.size();
    out["adapters"] = json::array();
    for (const auto& [f, extra] : m_records) {
        json a = {{"address", f.address}, {"serial", f.serial}, {"mac", f.mac}, {"name", f.name}, {"model", f.model},
                  {"firmware", f.firmware}, {"boot", f.boot}, {"hardware", f.hardware}, {"target", f.target},
                  {"application", f.application}, {"application_version", f.applicationVersion},
                  {"dhcp", std::stoi(f.dhcp)}, {"netmask", f.netmask}, {"gateway", f.gateway}};
        for (size_t i = 0; i < m_extraNames.size(); ++i) a[m_extraNames[i]] = extra[i];
        out["adapters"].push_back(std::move(a));
    }
    // An adapter's bytes that are not UTF-8 are replaced, so the output stays JSON.
    std::printf("%s\n", out.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}
