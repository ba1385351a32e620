#pragma once

#include <string>

namespace Ombrix::Sync {

// One folder of a breadth- or depth-first walk below a root folder.
struct FolderData {
    std::string name;          // the folder's own name (NFC); empty for the root of the walk
    std::string parentRelPath; // relPath of the containing folder; empty at and right under the root
    std::string relPath;       // "/"-joined path below the root, no leading "/"; empty for the root
    std::string fullPath;      // absolute path: the walk's root, then "/" and one name per level
};

} // namespace Ombrix::Sync
