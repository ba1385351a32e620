/*
 * A locked map from cache path to the item, update version and size last completed there, shared
 * by the job threads and the worker.
 */
#include "DownloadCacheIndex.h"

namespace Ombrix::Sync {

void DownloadCacheIndex::remember(const std::string& cachePath, const Poco::UUID& id, Poco::Int64 updateVersion,
                                  Poco::Int64 size)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces any earlier entry for that path.
    entries[cachePath] = Entry{id, updateVersion, size};
}

bool DownloadCacheIndex::holds(const std::string& cachePath, const Poco::UUID& id, Poco::Int64 updateVersion,
                               Poco::Int64 size) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(cachePath);
    // Same item at version 7 but version 8 wanted: false, and the file is not reused.
    return it != entries.end() && it->second.id == id && it->second.updateVersion == updateVersion &&
           it->second.size == size;
}

void DownloadCacheIndex::forget(const std::string& cachePath)
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(cachePath);
}

void DownloadCacheIndex::forgetBelow(const std::string& cacheFolder)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The slash stops cache/ab from matching cache/a; the exact key covers the folder's own entry.
    const std::string prefix = cacheFolder + "/";
    entries.erase(cacheFolder);
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0)
            it = entries.erase(it);
        else
            ++it;
    }
}

} // namespace Ombrix::Sync
