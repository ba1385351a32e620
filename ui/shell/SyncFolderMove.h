#pragma once

#include <string>

namespace Ombrix::Sync {

// The checks of a move of the sync folder, made before the runner copies anything. The runner's
// copy keeps the old folder in place, so a new location inside the old one would copy the folder
// into itself, and one that contains it would take the old folder's content along as a subfolder
// and sync it twice.
class SyncFolderMove {
public:
    enum class Refusal { None, BadFolderName, SameFolder, InsideCurrent, ContainsCurrent };

    // The new sync folder: the chosen folder + "/" + the branded folder name.
    static std::string target(const std::string& chosenFolder, const std::string& folderName);

    // Whether a move from `current` to `target` may go ahead. `folderName` must be one path
    // component; the two paths are compared component by component after resolving ".", ".."
    // and links of their existing parts.
    static Refusal check(const std::string& current, const std::string& target, const std::string& folderName);

    // The text of the box that reports a refusal; empty for None.
    static std::string message(Refusal refusal);

    static bool isSingleComponent(const std::string& name);
};

} // namespace Ombrix::Sync
