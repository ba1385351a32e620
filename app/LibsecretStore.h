#pragma once

#include "SecretStore.h"

#include <chrono>
#include <mutex>
#include <optional>

struct _GError;

namespace Ombrix::Sync {

// The desktop's Secret Service over D-Bus through libsecret, in its default collection. Without
// a session bus or a service on it (a headless machine, a root shell) it answers false at once.
//
// No call asks the user to unlock a locked keyring (a prompt would hold the calling thread, at
// start-up the main thread, for as long as it is open): a locked secret is Unreadable, a locked
// collection takes no new secret. Every call ends within the call limit; a service that did not
// answer in time is not asked again until the retry pause has passed.
class LibsecretStore : public SecretStore {
public:
    struct Options {
        std::chrono::milliseconds callLimit{5000};
        std::chrono::milliseconds retryPause{30000};
    };
    LibsecretStore();
    explicit LibsecretStore(Options options);

    bool available() override;
    bool store(const std::string& kind, const std::string& scope, const std::string& secret) override;
    bool lookup(const std::string& kind, const std::string& scope, std::string& secret) override;
    Read read(const std::string& kind, const std::string& scope, std::string& secret) override;
    bool clear(const std::string& kind, const std::string& scope) override;

private:
    // False while a failed check or a call that timed out is younger than the retry pause.
    bool askNow();
    void noAnswer();
    // True (the error logged and freed; a call past its limit makes the service rest) when the
    // call failed.
    bool failed(_GError* error, bool timedOut, const char* operation);

    const Options options_;
    std::mutex mutex_;
    std::optional<bool> available_;
    std::optional<std::chrono::steady_clock::time_point> quietUntil_;
};

} // namespace Ombrix::Sync
