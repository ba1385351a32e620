#pragma once

#include <cstddef>

namespace Ombrix::Sync {

// What a folder monitor can and cannot see right now, for its owner to read at any time: a
// monitor that misses changes must say so rather than stay silent.
struct MonitorHealth {
    bool running = false;            // the monitor thread watches (false before startup, after
                                     // shutdown, and when it could not start watching at all)
    bool rootLost = false;           // the watched folder itself is gone (deleted, moved away, not
                                     // there at start); it is watched again once it is back
    std::size_t watched = 0;         // folders watched now
    std::size_t failedWatches = 0;   // folders that could not be watched; nothing below them is
    bool watchLimitReached = false;  // one of those failed at the system's limit of watches
    unsigned long rootReturns = 0;   // times a lost root came back and was watched again
    unsigned long mountChanges = 0;  // times a mount at, above or inside the root came or went
                                     // and the watches were renewed

    // Every change in the tree is seen.
    bool allWatched() const { return running && !rootLost && failedWatches == 0; }
};

} // namespace Ombrix::Sync
