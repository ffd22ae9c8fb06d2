#pragma once
// The files and folders under a folder in a fixed order: each folder's names sorted bytewise and a
// folder listed before its contents. Only plain files and folders count; links are not followed.
#include <cstdint>
#include <string>
#include <vector>

struct tagTreeNode
{
    std::string rel;  // path below the folder, "/" separated
    bool isDir = false;
    uint64_t size = 0;
};

class CFolderTree
{
public:
    // False with a text in error when a folder cannot be read. skipped (when given) receives the
    // paths of the links and special files left out.
    static bool List(const std::string& folder, std::vector<tagTreeNode>& out, std::string& error,
                     std::vector<std::string>* skipped = nullptr);
};
