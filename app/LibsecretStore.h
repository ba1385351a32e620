#pragma once

#include "SecretStore.h"

#include <mutex>
#include <optional>

namespace Ombrix::Sync {

// The desktop's Secret Service over D-Bus through libsecret, in its default collection. Without
// a session bus or a service on it (a headless machine, a root shell) it answers false at once.
class LibsecretStore : public SecretStore {
public:
    bool available() override;
    bool store(const std::string& kind, const std::string& scope, const std::string& secret) override;
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override;
    bool clear(const std::string& kind, const std::string& scope) override;

private:
    std::mutex mutex_;
    std::optional<bool> available_;
};

} // namespace Ombrix::Sync
