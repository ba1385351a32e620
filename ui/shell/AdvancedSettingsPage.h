#pragma once

#include "DesktopPrompts.h"
#include "DesktopRunner.h"

#include <string>

namespace Ombrix::Sync {

// What the "Advanced" page shows and lets the user change.
struct AdvancedForm {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    bool disableNotifications = false;
};

// The decisions of the "Advanced" page of the settings dialog, free of any window: what it shows
// from the settings file and what "Save" writes there.
class AdvancedSettingsPage {
public:
    enum class SaveResult {
        Saved,         // written; the user was told to restart
        BadPort,       // refused before anything was written; the user was told why
        WriteFailed,   // the settings file could not be written; the user was told
    };

    static AdvancedForm load(DesktopRunner& runner);

    // Writes the form. The sync frequency and the progress-icon option are not on the page:
    // they are read again from the settings file and written back unchanged.
    static SaveResult save(DesktopRunner& runner, Ombrix::DesktopPrompts& prompts, const AdvancedForm& form);

    // An empty port (no proxy) or a whole number from 1 to 65535, digits only.
    static bool validPort(const std::string& port);

    static const std::string kBadPortMessage;
};

} // namespace Ombrix::Sync
