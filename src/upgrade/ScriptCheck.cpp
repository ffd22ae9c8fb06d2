#include "upgrade/ScriptCheck.h"

#include "base/IniFile.h"
#include "base/Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The interpreter skips only to labels 1 to 999.
constexpr int kMaxLabel = 999;

using text::Lower;
using text::Trim;
using text::TrimLeft;

// Blank-separated words, as the interpreter takes them one by one.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while ((i = text.find_first_not_of(" \t", i)) != std::string::npos) {
        size_t e = text.find_first_of(" \t", i);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(i, e - i));
        i = e;
    }
    return out;
}

// Digits only, so a sign is refused. At most nine digits pass, which keeps the value at 999999999
// or below and std::stoi within int for the callers.
bool IsNumber(const std::string& w)
{
    return !w.empty() && w.size() < 10 && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Tests a prefix, not a whole word: "openudp" counts as "open" too. A text shorter than the prefix
// compares unequal.
bool StartsWith(const std::string& s, const char* w) { return s.compare(0, std::strlen(w), w) == 0; }

} // namespace

std::vector<std::string> CScriptCheck::Check(const std::string& script)
{
    m_kind = kNone;
    m_line = 0;
    m_pendingCommand = false;
    m_runs = false;
    m_jumps.clear();
    m_problems.clear();
    size_t pos = 0;
    int number = 0;
    bool any = false;
    while (pos < script.size()) {
        tagScriptLine line;
        if (!ReadScriptLine(script, pos, number, line)) continue;
        if (!line.isEntry) continue;
        m_line = line.number;
        CheckLine(line);
        any = any || line.key == "adapter" || line.key == "command" || line.key == "telnet" || line.key == "dir_contens";
    }
    for (const auto& [label, at] : m_jumps)
        m_problems.push_back({at, "line " + std::to_string(at) + ": label " + std::to_string(label) +
                                      " is jumped to but does not follow"});
    if (!any) m_problems.push_back({0, "the script has no adapter, command, telnet or dir_contens line"});
    // Opening links, waiting and logging change nothing: such a script would end OK having done nothing.
    else if (!m_runs) m_problems.push_back({0, "runs no command on the adapter"});
    std::stable_sort(m_problems.begin(), m_problems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (auto& p : m_problems) out.push_back(p.second);
    return out;
}

void CScriptCheck::Problem(const std::string& text)
{
    m_problems.push_back({m_line, "line " + std::to_string(m_line) + ": " + text});
}

void CScriptCheck::CheckLine(const tagScriptLine& line)
{
    const std::string& v = line.value;
    if (line.key == "adapter") {
        const std::string a = Lower(v);
        if (a == "kx16" || a == "kx160_kx16" || a == "kx160") m_kind = kKx16;
        else if (a == "kx12") m_kind = kKx12;
        else if (a == "rv05") m_kind = kRv05;
        else {
            m_kind = kNone;
            Problem("unknown adapter '" + v + "'");
        }
    } else if (line.key == "command") {
        if (m_kind == kNone) Problem("command before the adapter line: " + v);
        else CheckCommand(v);
        static const char* const kNoWork[] = {"open", "close", "wait", "label", "logmsg", "nop"};
        m_runs = m_runs || std::none_of(std::begin(kNoWork), std::end(kNoWork),
                                        [&v](const char* w) { return StartsWith(v, w); });
    } else if (line.key == "telnet") {
        CheckTelnet(v);
        m_runs = true;
    } else if (line.key == "dir_contens") {
        CheckDirContents(v);
        m_runs = true;
    }
}

void CScriptCheck::CheckCommand(const std::string& value)
{
    if (StartsWith(value, "open") || StartsWith(value, "close")) {
        const std::string rest = value.substr(StartsWith(value, "open") ? 4 : 5);
        // The link names are looked for anywhere in the rest, so one line may name several. For
        // the KX12, ftp is reported only when udp is not named beside it.
        const bool udp = rest.find("udp") != std::string::npos, ftp = rest.find("ftp") != std::string::npos,
                   tel = rest.find("telnet") != std::string::npos;
        if (m_kind == kRv05) Problem("'" + value + "': the RV05 script opens no link");
        else if (!udp && !ftp && !tel) Problem("'" + value + "' names no link (udp, ftp or telnet)");
        else if (m_kind == kKx12 && ftp && !udp) Problem("'" + value + "': the KX12 has no FTP server");
    } else if (StartsWith(value, "prepare")) {
        CheckPrepare(TrimLeft(value.substr(7)));
    } else if (StartsWith(value, "wait")) {
        const auto w = Words(value.substr(4));
        if (w.empty() || ini::ParseLeadingInt(w[0]) < 1) Problem("'" + value + "' needs a number of seconds from 1");
    } else if (StartsWith(value, "mkdir")) {
        if (m_kind != kKx16) Problem("mkdir is a command of the KX16 family only");
        else if (Trim(value.substr(5)).empty()) Problem("mkdir names no folder");
    } else if (StartsWith(value, "upgrade")) {
        CheckUpgrade(value);
    } else if (StartsWith(value, "label")) {
        const auto w = Words(value.substr(5));
        const int n = w.empty() ? 0 : ini::ParseLeadingInt(w[0]);
        if (n < 1 || n > kMaxLabel) Problem("'" + value + "' needs a label number from 1 to 999");
        else m_jumps.erase(n);
    } else if (!StartsWith(value, "logmsg") && !StartsWith(value, "nop")) {
        Problem("unknown command '" + value + "'");
    }
}

// The result lets a caller skip the words after a bad count; the problem itself is already noted
// here.
bool CScriptCheck::Count(const std::string& word, const char* what, int min)
{
    if (IsNumber(word) && std::stoi(word) >= min) return true;
    Problem(std::string(what) + " '" + word + "' is not a number from " + std::to_string(min));
    return false;
}

void CScriptCheck::Jump(const std::string& word, const char* what)
{
    if (!IsNumber(word)) {
        Problem(std::string(what) + ": label '" + word + "' is not a number");
        return;
    }
    const int n = std::stoi(word);
    // 0 lies below the label range, so no label line could ever match it. It is accepted and
    // leaves nothing to wait for.
    if (n == 0) return;
    if (n > kMaxLabel) Problem(std::string(what) + ": label " + word + " is above 999");
    else m_jumps.emplace(n, m_line);
}

void CScriptCheck::CheckPrepare(const std::string& args)
{
    const auto w = Words(args);
    auto at = [&w](size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (m_kind == kRv05) {
        if (w.empty()) Problem("prepare names no converter name");
        return;
    }
    if (m_kind == kKx12) {
        // prepare TEXT COUNT LABEL ANSWER
        if (w.size() != 4) {
            // Words are split at blanks, so neither the text nor the answer can contain one. "VER
            // 3 20 OK" gives count 3 and label 20.
            Problem("KX12 prepare takes a text, a count, a label and an answer");
            return;
        }
        Count(w[1], "prepare count", 1);
        Jump(w[2], "prepare");
        return;
    }
    if (args.empty()) {
        Problem("prepare names no step (1 to 4)");
        return;
    }
    // The step is the first character, its arguments follow it.
    const char sel = args[0];
    // No blank is needed after the step: "15 data" is step 1 with label 5 and folder "data", the
    // same as "1 5 data".
    const auto rest = Words(args.substr(1));
    auto r = [&rest](size_t i) { return i < rest.size() ? rest[i] : std::string(); };
    switch (sel) {
    case '1':
        if (rest.empty() || rest.size() > 2) Problem("prepare 1 takes a label and an optional folder");
        else Jump(r(0), "prepare 1");
        break;
    case '2':
        // The order differs from the KX12 form: here the count and the label come before the text.
        // After a bad count the label is not entered as a jump.
        if (rest.size() != 4) Problem("prepare 2 takes a count, a label, a text and an answer");
        else if (Count(r(0), "prepare 2 count", 1)) Jump(r(1), "prepare 2");
        break;
    case '3':
        if (rest.size() != 1) Problem("prepare 3 takes a label");
        else Jump(r(0), "prepare 3");
        break;
    case '4':
        if (rest.size() != 2) Problem("prepare 4 takes a label and a folder");
        else {
            Jump(r(0), "prepare 4");
            if (!m_hasFolder(r(1))) Problem("prepare 4: folder '" + r(1) + "' is not in the inner archive");
        }
        break;
    default:
        Problem("prepare step '" + at(0) + "' is not 1 to 4");
    }
}

void CScriptCheck::CheckUpgrade(const std::string& value)
{
    // The kind of upgrade is the first of "files", "firmware" and "bios" found anywhere in the
    // line, tried in that order, so changing the order changes how a line with two of them is
    // read.
    const size_t f = value.find("files");
    if (f != std::string::npos && f >= 7) {
        if (m_kind == kRv05) Problem("upgrade files is no command of the RV05");
        return;
    }
    const size_t fw = value.find("firmware");
    if (fw != std::string::npos && fw >= 7) {
        // The whole rest of the line is the file name, so it may contain blanks, unlike a BIOS
        // file name.
        const std::string file = Trim(value.substr(fw + 8));
        if (m_kind != kRv05) Problem("upgrade firmware is a command of the RV05 only");
        else if (file.empty()) Problem("upgrade firmware names no file");
        else if (!m_hasFile(file)) Problem("upgrade firmware: file '" + file + "' is not in the inner archive");
        return;
    }
    if (value.find("bios") != std::string::npos) {
        CheckBios(value);
        return;
    }
    Problem("unknown upgrade '" + value + "'");
}

void CScriptCheck::CheckBios(const std::string& valueIn)
{
    std::string value = valueIn;
    // This part is cut off before "bios" is searched for, because it contains that word itself.
    // "upgrade check_bios_to:1.2" is left as "upgrade " and so names no file.
    const size_t chk = value.find("check_bios_to:");
    if (chk != std::string::npos) {
        if (Trim(value.substr(chk + 14)).empty()) Problem("check_bios_to: names no version");
        value = value.substr(0, chk);
    }
    const size_t b = value.find("bios");
    if (m_kind != kKx16) {
        Problem("upgrade bios is a command of the KX16 family only");
        return;
    }
    if (b == std::string::npos) {
        Problem("upgrade bios names no file");
        return;
    }
    // FILE [modified] [SECONDS]
    auto w = Words(value.substr(b + 4));
    // The optional words are taken off from the end, seconds first: "a.bin modified 120" becomes
    // "a.bin modified", then "a.bin". A number standing alone is kept as the file name.
    if (w.size() >= 2 && IsNumber(w.back())) w.pop_back();
    if (!w.empty() && w.back() == "modified") w.pop_back();
    if (w.size() != 1) {
        Problem(w.empty() ? "upgrade bios names no file" : "upgrade bios: '" + Trim(value.substr(b + 4)) +
                                                               "' is not FILE [modified] [SECONDS]");
        return;
    }
    if (!m_hasFile(w[0])) Problem("upgrade bios: file '" + w[0] + "' is not in the inner archive");
}

void CScriptCheck::CheckTelnet(const std::string& value)
{
    const bool command = value.find("command") != std::string::npos;
    const bool response = value.find("response") != std::string::npos;
    const bool timeout = value.find("timeout") != std::string::npos;
    // Set before the response is looked at, so one line may hold both. The mark lasts over other
    // lines until a response uses it up; a second response needs a new command.
    if (command) m_pendingCommand = true;
    if (response) {
        if (!m_pendingCommand) Problem("telnet response without a command before it");
        m_pendingCommand = false;
    }
    if (!command && !response && !timeout) Problem("telnet line is no command, response or timeout: " + value);
    if (m_kind == kRv05) Problem("telnet is no command of the RV05");
}

void CScriptCheck::CheckDirContents(const std::string& value)
{
    // The first '>' divides the line, so a later one belongs to the destination. In "web >
    // /flash/web" the folder "web" is looked up in the inner archive, while the destination only
    // has to be there.
    const size_t gt = value.find('>');
    if (gt == std::string::npos) {
        Problem("dir_contens '" + value + "' is not 'FOLDER > DESTINATION'");
        return;
    }
    const std::string part = Trim(value.substr(0, gt));
    const std::string dest = Trim(value.substr(gt + 1));
    if (part.empty() || dest.empty()) Problem("dir_contens '" + value + "' is not 'FOLDER > DESTINATION'");
    else if (!m_hasFolder(part)) Problem("dir_contens: folder '" + part + "' is not in the inner archive");
}
