/*
 * Handles the arguments as one text: Join builds it and the other functions search it for
 * substrings. Join adds no quotes, so a blank inside an argument looks like one between arguments.
 */
#include "app/CommandLine.h"

#include <cctype>

std::string CCommandLine::Join(int argc, char** argv)
{
    std::string s;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) s += ' ';
        s += argv[i];
    }
    return s;
}

bool CCommandLine::IsCreatorMode(const std::string& cmdLine)
{
    return cmdLine.find("-t:") != std::string::npos;
}

std::string CCommandLine::ArchivePath(const std::string& cmdLine)
{
    size_t b = 0;
    while (b < cmdLine.size() && std::isspace(static_cast<unsigned char>(cmdLine[b]))) ++b;
    std::string rest = cmdLine.substr(b);
    size_t q1 = rest.find('"');
    if (q1 != std::string::npos) {
        size_t q2 = rest.find('"', q1 + 1);
        if (q2 != std::string::npos) return rest.substr(q1 + 1, q2 - q1 - 1);
    }
    return rest;
}

// Uses the first place the key occurs. With key "-t:", "-t:abc -x" gives "abc", and "-t: abc"
// gives an empty value but still true.
bool CCommandLine::KeyValue(const std::string& cmdLine, const char* key, std::string& value)
{
    size_t at = cmdLine.find(key);
    if (at == std::string::npos) return false;
    size_t b = at + std::char_traits<char>::length(key);
    size_t e = b;
    while (e < cmdLine.size() && cmdLine[e] != ' ' && cmdLine[e] != '\t') ++e;
    value = cmdLine.substr(b, e - b);
    return true;
}
