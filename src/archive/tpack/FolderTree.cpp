/*
 * Lists a folder tree depth first, each folder ahead of its contents, with paths relative to the
 * root. Names are sorted within each folder, so the result doesn't depend on the order in which
 * the file system returns them.
 */
#include "archive/tpack/FolderTree.h"

#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace {

bool Walk(const std::string& root, const std::string& rel, std::vector<tagTreeNode>& out, std::string& error,
          std::vector<std::string>* skipped)
{
    const std::string path = rel.empty() ? root : root + "/" + rel;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        error = "Cannot read folder " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    // Closed before descending, so deep trees don't hold one open descriptor per level.
    dir.reset();
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string childRel = rel.empty() ? name : rel + "/" + name;
        struct stat st{};
        // lstat doesn't follow symbolic links, so they land in skipped and can't cause loops. An
        // entry that can't be examined is left out without an error.
        if (::lstat((root + "/" + childRel).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back({childRel, true, 0});
            // A subfolder that can't be read ends the whole listing, leaving in out what was found
            // so far.
            if (!Walk(root, childRel, out, error, skipped)) return false;
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({childRel, false, static_cast<uint64_t>(st.st_size)});
        } else if (skipped) {
            skipped->push_back(childRel);
        }
    }
    return true;
}

}  // namespace

bool CFolderTree::List(const std::string& folder, std::vector<tagTreeNode>& out, std::string& error,
                       std::vector<std::string>* skipped)
{
    out.clear();
    if (skipped) skipped->clear();
    // Trailing slashes go, so "/a//" becomes "/a", while "/" itself stays.
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return Walk(root, std::string(), out, error, skipped);
}
