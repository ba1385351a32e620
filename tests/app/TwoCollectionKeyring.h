#pragma once

#include "SecretStore.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace AppTest {

// A keyring of two collections as the desktop's Secret Service keeps them: a secret is stored in
// the default collection (refused while it is locked), a read gives the first unlocked secret of
// its name in any collection (the first collection is searched first: LibsecretStore gives none
// where there are two, but the client must not count on that), and a removal passes over locked
// secrets, answering true only when none of that name is left anywhere. The user may make the
// other collection the default and lock or unlock either. Any thread.
class TwoCollectionKeyring : public Ombrix::Sync::SecretStore {
public:
    enum Which { First = 0, Second = 1 };

    bool available() override { return true; }
    bool store(const std::string& kind, const std::string& scope, const std::string& secret) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Collection& into = collections_[defaultCollection_];
        if (into.locked)
            return false;
        into.items[{kind, scope}] = secret;
        return true;
    }
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override
    {
        return read(kind, scope, secret) == Read::Found;
    }
    Read read(const std::string& kind, const std::string& scope, std::string& secret) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool seen = false;
        for (const Collection& c : collections_) {
            auto it = c.items.find({kind, scope});
            if (it == c.items.end())
                continue;
            seen = true;
            if (c.locked)
                continue;
            secret = it->second;
            given_.push_back(secret);
            return Read::Found;
        }
        return seen ? Read::Unreadable : Read::Missing;
    }
    bool clear(const std::string& kind, const std::string& scope) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool left = false;
        for (Collection& c : collections_) {
            if (!c.locked)
                c.items.erase({kind, scope});
            left = left || c.items.count({kind, scope}) > 0;
        }
        return !left;
    }

    void makeDefault(Which which)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        defaultCollection_ = which;
    }
    void setLocked(Which which, bool locked)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        collections_[which].locked = locked;
    }
    // Every secret of that name the keyring holds, first collection first, locked or not.
    std::vector<std::string> holding(const std::string& kind, const std::string& scope)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> held;
        for (const Collection& c : collections_) {
            auto it = c.items.find({kind, scope});
            if (it != c.items.end())
                held.push_back(it->second);
        }
        return held;
    }
    // Every secret a read has given out so far, in order.
    std::vector<std::string> given()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return given_;
    }

private:
    struct Collection {
        bool locked = false;
        std::map<std::pair<std::string, std::string>, std::string> items; // by kind and scope
    };
    std::mutex mutex_;
    Collection collections_[2];
    Which defaultCollection_ = First;
    std::vector<std::string> given_;
};

} // namespace AppTest
