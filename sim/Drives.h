// The adapter's drives a:, b: and c:, kept as folders <device folder>/a, /b and /c. Adapter paths
// ("a:\dir\file", "b:", "/x/y", "..\z") resolve inside them only; like the adapter's FAT drives,
// names are found without regard to case; "\" and "/" both separate.
#pragma once

#include <string>
#include <vector>

namespace kxsim {

struct SAdapterPath {
    char drive = 'a';
    std::vector<std::string> parts; // below the drive's root
};

class CDrives {
public:
    explicit CDrives(std::string root) : m_root(std::move(root)) {}

    static constexpr const char* kLetters = "abc";

    // Makes the three drive folders; false when one cannot be made.
    bool Create() const;
    // Resolves text against the current folder; false for an unknown drive or a bad name.
    static bool Parse(const std::string& text, const SAdapterPath& cwd, SAdapterPath& out);
    // "a:\dir\file" (backslashes, lower-case drive).
    static std::string Display(const SAdapterPath& p);
    // The host path of an adapter path. Every folder on the way must exist; the last part is
    // matched without case when present, else kept as given. False when a folder on the way is
    // missing or a part is a symbolic link.
    bool HostPath(const SAdapterPath& p, std::string& out) const;
    std::string DriveFolder(char drive) const { return m_root + "/" + drive; }
    // What a "dir" shows of a host folder, sorted by name: size -1 for a folder. Links and the
    // simulator's own temporary files are left out. False when the folder cannot be read.
    using Listing = std::vector<std::pair<std::string, long long>>;
    static bool List(const std::string& hostFolder, Listing& out);
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

} // namespace kxsim
