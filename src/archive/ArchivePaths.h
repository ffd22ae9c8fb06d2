#pragma once
// Path helpers of the archive code. Names inside archives use "\" (as the adapters and the manifest
// know them); paths on this system use "/". Both separators are accepted where a path is read.
#include <string>
#include <vector>

namespace archivepaths {

inline bool IsSep(char c) { return c == '/' || c == '\\'; }

// Everything after the last separator (the whole text when there is none); trailing separators
// are ignored.
std::string BaseName(const std::string& path);
// Up to and including the last separator; "" when there is none.
std::string FolderPart(const std::string& path);
// folder + "/" + name (no doubled separator; just name when folder is empty).
std::string Join(const std::string& folder, const std::string& name);

// A member or file name that stays in its folder: not empty, no separator, not "." or "..", no
// control character.
bool IsPlainName(const std::string& name);
// Splits a relative archive name ("\" or "/" separated) into plain components. False when it is
// absolute, empty, or holds an empty, "." or ".." component or a control character (a drive
// such as "c:" as first component too).
bool SplitRelative(const std::string& name, std::vector<std::string>& parts);
// base joined with a checked relative archive name; "" when the name is not safe.
std::string SafeJoin(const std::string& base, const std::string& relName);

}  // namespace archivepaths
