/*
 * Takes paths apart and joins them as plain text, without touching the file system. SafeJoin rests
 * on SplitRelative, which passes each component to IsPlainName, so a name from an archive is
 * joined only after all of it has been checked.
 */
#include "archive/ArchivePaths.h"

#include <cctype>

namespace archivepaths {

std::string BaseName(const std::string& path)
{
    // Trailing separators are dropped first, so "a/b/" gives "b"; a lone "/" is kept and gives an
    // empty name.
    size_t end = path.size();
    while (end > 1 && IsSep(path[end - 1])) --end;
    size_t b = end;
    while (b > 0 && !IsSep(path[b - 1])) --b;
    return path.substr(b, end - b);
}

std::string FolderPart(const std::string& path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1])) return path.substr(0, i);
    return std::string();
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    if (IsSep(folder.back())) return folder + name;
    return folder + "/" + name;
}

bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || IsSep(static_cast<char>(c))) return false;
    return true;
}

// On false, parts may still hold the components before the bad one, so use it only after true.
bool SplitRelative(const std::string& name, std::vector<std::string>& parts)
{
    parts.clear();
    if (name.empty() || IsSep(name[0])) return false;
    size_t pos = 0;
    while (pos <= name.size()) {
        size_t end = pos;
        while (end < name.size() && !IsSep(name[end])) ++end;
        const std::string part = name.substr(pos, end - pos);
        // Doubled separators end here: "a//b" yields an empty second part, which is not a plain
        // name.
        if (!IsPlainName(part)) return false;
        parts.push_back(part);
        if (end == name.size()) break;
        pos = end + 1;
        // "a/" stops here with the single part "a", while "a//" goes round again and fails on the
        // empty part.
        if (pos == name.size()) break;  // one trailing separator names a folder
    }
    if (parts.empty()) return false;
    const std::string& first = parts.front();
    if (first.size() == 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) return false;
    return true;
}

std::string SafeJoin(const std::string& base, const std::string& relName)
{
    std::vector<std::string> parts;
    if (!SplitRelative(relName, parts)) return std::string();
    std::string out = base;
    // Rejoining the parts also turns the "\" of archive names into "/".
    for (const auto& p : parts) out = Join(out, p);
    return out;
}

}  // namespace archivepaths
