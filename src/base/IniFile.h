#pragma once
// The program's one INI module, with the lookup rules of the platform's profile functions:
// section and key match without regard to case and surrounding blanks, the value is the rest of the
// line after "=" without surrounding blanks, cut to the buffer; a missing section or key gives the
// default. Writing replaces the key in its section or adds key and section, keeps every other line,
// and replaces the file atomically.
#include <string>
#include <vector>

// Copies the value (or the default) into buf, at most size-1 characters; answers the length copied.
// section == nullptr lists the section names, key == nullptr the keys of the section, each ended by
// a zero and the list by a second zero (as the platform does).
unsigned GetPrivateProfileStringA(const char* section, const char* key, const char* def, char* buf,
                                  unsigned size, const char* file);
// The leading decimal digits of the value (an optional sign first); 0 when there are none;
// def when the key is missing.
int GetPrivateProfileIntA(const char* section, const char* key, int def, const char* file);
// "key=value" lines of the section, each ended by a zero, the list by a second zero.
unsigned GetPrivateProfileSectionA(const char* section, char* buf, unsigned size, const char* file);
// value == nullptr removes the key; key == nullptr removes the section. False when the file could not
// be read (an existing file that cannot be read is never overwritten) or written, and for a text that
// would not read back as written (a line end anywhere, "=" or "[" in the key, "]" in the section).
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file);

namespace ini {
struct Entry { std::string key, value; };
// Convenience forms of the same lookups.
std::string GetString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& def = std::string());
int GetInt(const std::string& file, const std::string& section, const std::string& key, int def);
bool HasKey(const std::string& file, const std::string& section, const std::string& key);
std::vector<Entry> GetSection(const std::string& file, const std::string& section);
std::vector<std::string> GetSectionNames(const std::string& file);
// A file that does not exist yet gets CR LF line ends, or LF with newFileLf (this system's own files,
// such as the settings file); an existing file keeps its own.
bool Write(const std::string& file, const std::string& section, const std::string& key, const std::string& value,
           bool newFileLf = false);
// Applies several writes to one file in a single atomic replacement.
bool WriteMany(const std::string& file, const std::string& section, const std::vector<Entry>& entries,
               bool newFileLf = false);
// Leading-digit number as the lookups read it.
int ParseLeadingInt(const std::string& text);
}
