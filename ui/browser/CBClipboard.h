#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// The browser window's own clipboard of server items (the desktop's clipboard is not involved).
// Whenever `items` is empty, `operation` is empty too; otherwise it is "copy" or "cut".
struct CBClipboard {
    std::vector<std::string> items; // full server paths, in selection order
    std::string operation;
};

} // namespace Ombrix::Sync
