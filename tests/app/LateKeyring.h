#pragma once

#include "SecretStore.h"

#include <mutex>
#include <string>

namespace AppTest {

// A keyring that holds one login but cannot give it, take a new one or let it go until the test
// says so (locked, or not reachable yet when the client starts). Any thread.
class LateKeyring : public Ombrix::Sync::SecretStore {
public:
    bool available() override { return true; }
    bool store(const std::string&, const std::string&, const std::string& secret) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reachable)
            return false;
        held = secret;
        return true;
    }
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override
    {
        return read(kind, scope, secret) == Read::Found;
    }
    Read read(const std::string&, const std::string&, std::string& secret) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++reads;
        if (!reachable)
            return Read::Unreadable;
        if (held.empty())
            return Read::Missing;
        secret = held;
        return Read::Found;
    }
    bool clear(const std::string&, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!reachable || !removable)
            return false;
        held.clear();
        return true;
    }
    std::string holding()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }

    std::mutex mutex;
    bool reachable = true;
    bool removable = true; // false: it answers, but refuses to remove
    std::string held;
    int reads = 0;
};

} // namespace AppTest
