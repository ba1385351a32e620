#pragma once

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace Ombrix::Sync {

// Which version of which item each complete file in the download cache holds. A cached file is
// reused only for the same item at the same update version and size; a file the index does not
// know (left by an earlier run, or by a download that failed) is never trusted, whatever its size.
// Download jobs write it from their threads; the sync worker reads it: every operation locks.
class DownloadCacheIndex {
public:
    void remember(const std::string& cachePath, const Poco::UUID& id, Poco::Int64 updateVersion, Poco::Int64 size);
    bool holds(const std::string& cachePath, const Poco::UUID& id, Poco::Int64 updateVersion, Poco::Int64 size) const;
    void forget(const std::string& cachePath);
    // Forgets every file at or below a cache folder (the merge empties a folder's part of the cache).
    void forgetBelow(const std::string& cacheFolder);

private:
    struct Entry {
        Poco::UUID id;
        Poco::Int64 updateVersion = 0;
        Poco::Int64 size = 0;
    };
    mutable std::mutex mutex;
    // Hashed: every download of a round remembers its file from its own thread, under the lock,
    // while a folder is forgotten once per round.
    std::unordered_map<std::string, Entry> entries;
};

} // namespace Ombrix::Sync
