#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace Ombrix::Sync {

// Whether a newer version of the program has been published: the XML document at the update
// address names it in the "version" field of its first "info" record. The request is a plain GET
// through the connector's hardened exchange (deadline, reply cap, and for https the verified TLS
// context), without the program's proxy, login or device headers. Every failure reads as "no
// newer version" and is not reported. Blocking: the application runs it off its main thread.
class VersionCheck {
public:
    static constexpr std::chrono::seconds kTimeout{10};

    // The first "info" record's "version" ("" when the record has none); nothing when the
    // address is not http or https, the request fails or the document holds no "info" record.
    // A raised `cancel` flag ends the request promptly (the application's exit).
    static std::optional<std::string> fetchPublishedVersion(const std::string& url, std::chrono::milliseconds timeout,
                                                            const std::atomic<bool>* cancel = nullptr);
    // True when `published` is a newer dotted version than this program's ("2.0.0.100").
    static bool isNewer(const std::string& published);
    // Both together.
    static bool newerVersionAvailable(const std::string& url, std::chrono::milliseconds timeout = kTimeout,
                                      const std::atomic<bool>* cancel = nullptr);
};

} // namespace Ombrix::Sync
