#pragma once

#include <cstddef>
#include <string>

namespace Ombrix::Sync {

// A folder that is still on disk but lost every entry its records knew of in one scan pass: an
// unmounted disk or an emptied mount point looks exactly like this. The scan still marks the
// records deleted; whoever sends deletions to the server asks the user first for everything at
// or below remotePath, however small the share of all files.
struct EmptiedFolder {
    std::string localPath;    // relative to the sync folder, as in the folder's record (NFC)
    std::string remotePath;   // the server path of the folder's record; empty when it has none
    std::size_t vanished = 0; // records at or below the folder marked deleted by this pass
};

} // namespace Ombrix::Sync
