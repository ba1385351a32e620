#pragma once

#include "FileState.h"

#include <Poco/UUID.h>

#include <mutex>
#include <vector>

namespace Ombrix::Sync {

// The downloads of a round whose files are complete, told by the transfer threads as each ends
// and taken by the worker's thread: a file in the cache, which it may carry on while the others
// are still on their way, or one that went straight into the sync folder, which it takes for
// placed. Only what ends between open and close is kept.
class DownloadArrivals {
public:
    struct Arrival {
        Poco::UUID id;
        // In the sync folder already, looking as `state` as it went in.
        bool placed = false;
        FileState state;
    };

    void open();
    void close();
    // From a transfer thread: the item's file is complete in the cache.
    void arrived(const Poco::UUID& id);
    // From a transfer thread: the item's file went straight into the sync folder.
    void placed(const Poco::UUID& id, const FileState& state);
    // The items that arrived since the last take, in the order they arrived; never waits.
    std::vector<Arrival> take();

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<Arrival> ready_;
};

} // namespace Ombrix::Sync
