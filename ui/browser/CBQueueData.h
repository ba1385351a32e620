#pragma once

#include <string>

namespace Ombrix::Sync {

// One change to the browser's Queue pane, posted from any thread: 0 adds a row, 1 removes the
// rows whose "Full Path" is `path`, 2 sets their status; other values do nothing.
struct CBQueueData {
    int op = 0;
    std::string name;
    std::string path;
    std::string status;
};

} // namespace Ombrix::Sync
