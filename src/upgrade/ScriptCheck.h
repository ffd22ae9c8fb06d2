#pragma once
// Checks an upgrade script without running it: every line of the interpreter's keys is a command it
// knows with arguments it can use, every label jumped to comes after the jump (the interpreter only
// skips forward), and every folder and file the script takes from the inner archive is in it.
#include "upgrade/ScriptLine.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class CScriptCheck
{
public:
    // Whether the inner archive holds a top-level folder (a part) or a file of that name.
    using Lookup = std::function<bool(const std::string& name)>;

    CScriptCheck(Lookup hasFolder, Lookup hasFile) : m_hasFolder(std::move(hasFolder)), m_hasFile(std::move(hasFile)) {}
    // One text per problem, "line N: ...", in line order; empty when there is none.
    std::vector<std::string> Check(const std::string& script);

private:
    enum Kind { kNone, kKx12, kKx16, kRv05 };

    void CheckLine(const tagScriptLine& line);
    void CheckCommand(const std::string& value);
    void CheckPrepare(const std::string& args);
    void CheckUpgrade(const std::string& value);
    void CheckBios(const std::string& value);
    void CheckTelnet(const std::string& value);
    void CheckDirContents(const std::string& value);
    // A label number read from word: 0 (no jump) or a label that must come later.
    void Jump(const std::string& word, const char* what);
    bool Count(const std::string& word, const char* what, int min);
    void Problem(const std::string& text);

    Lookup m_hasFolder, m_hasFile;
    Kind m_kind = kNone;
    int m_line = 0;
    bool m_pendingCommand = false;
    bool m_runs = false;            // a line that does something to the adapter was seen
    std::map<int, int> m_jumps;     // label -> line of its first jump not yet followed by the label
    std::vector<std::pair<int, std::string>> m_problems;
};
