#pragma once

#include <DirectoryLister.h>

#include <Poco/Exception.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace EngineTest {

// Lists like the real file system, except for the folders it is told to fail on; it can also put
// the names in a fixed order and let a test act on the n-th listing of a folder.
class FailingLister : public Ombrix::Sync::DirectoryLister {
public:
    enum class Order { AsListed, Ascending, Descending };

    std::set<std::string> failAtOnce; // cannot be opened
    std::set<std::string> failMidway; // breaks off after the first name
    Order order = Order::AsListed;
    // Called before each listing with the folder and how often it has been listed (from 1); it
    // may throw to make that listing fail.
    std::function<void(const std::string& path, int count)> onList;

    void list(const std::string& path, std::vector<std::string>& names) override
    {
        // A scan may list from two threads at once (its walk, and its comparison looking again).
        std::lock_guard<std::mutex> lock(mutex_);
        const int count = ++listed_[path];
        if (onList)
            onList(path, count);
        if (failAtOnce.count(path))
            throw Poco::FileAccessDeniedException(path);
        std::vector<std::string> own;
        DirectoryLister::system()->list(path, own);
        if (order != Order::AsListed)
            std::sort(own.begin(), own.end());
        if (order == Order::Descending)
            std::reverse(own.begin(), own.end());
        if (failMidway.count(path)) {
            own.resize(std::min<std::size_t>(own.size(), 1));
            names.insert(names.end(), own.begin(), own.end());
            throw Poco::IOException("listing broke off: " + path);
        }
        names.insert(names.end(), own.begin(), own.end());
    }

    int timesListed(const std::string& path) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = listed_.find(path);
        return it == listed_.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> listed_;
};

} // namespace EngineTest
