#pragma once

#include <memory>
#include <optional>
#include <string>

namespace Ombrix {

// Whether the desktop can show the tray indicator. The indicator is a StatusNotifier item that
// falls back to an XEmbed tray icon, so either a StatusNotifier host on the session bus or an
// XEmbed system tray will do.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool hasTray() = 0;

    // The name of the environment variable that overrides the answer (for tests and for
    // desktops that host the indicator in a way the check cannot see): "present" or "absent".
    static const char* const kOverrideVariable;
    // The override's answer for a value of that variable; nothing when the value is unset or
    // not one of the two words (case-insensitive).
    static std::optional<bool> parseOverride(const char* value);
    // The override of this process's environment.
    static std::optional<bool> overrideFromEnvironment();
};

// Test stand-in: a fixed answer, and how often it was asked.
class FixedTrayHost : public TrayHost {
public:
    explicit FixedTrayHost(bool present) : present_(present) {}
    bool hasTray() override
    {
        ++asked_;
        return present_;
    }
    int asked() const { return asked_; }

private:
    bool present_;
    int asked_ = 0;
};

} // namespace Ombrix
