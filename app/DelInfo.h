#pragma once

#include <string>

namespace Ombrix::Sync {

// One edit folder that a pass of the quick-edit worker found done with, removed at the pass's end.
struct DelInfo {
    std::string folderName; // the edit folder's name (its UUID text) in the quick-edit folder
    std::string fileName;   // the edited file's name, when the edit information gave one
};

} // namespace Ombrix::Sync
