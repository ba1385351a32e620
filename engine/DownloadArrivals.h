#pragma once

#include <Poco/UUID.h>

#include <mutex>
#include <vector>

namespace Ombrix::Sync {

// The downloads of a round whose files are complete in the cache, told by the transfer threads as
// each ends and taken by the worker's thread, which may carry those files on while the others are
// still on their way. Only what ends between open and close is kept.
class DownloadArrivals {
public:
    void open();
    void close();
    // From a transfer thread: the item's file is complete in the cache.
    void arrived(const Poco::UUID& id);
    // The items that arrived since the last take, in the order they arrived; never waits.
    std::vector<Poco::UUID> take();

private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<Poco::UUID> ready_;
};

} // namespace Ombrix::Sync
