#pragma once

#include "DesktopNotifier.h"

#include <string>

namespace Ombrix {

// Notifications through libnotify. The library is set up once for the process under the
// application name given to the first notifier (the application object releases it at exit).
// Both texts are made valid UTF-8 (the bus refuses anything else) and the body, which daemons read
// as markup, is escaped; every notification object is released after it was handed over.
class LibnotifyNotifier : public DesktopNotifier {
public:
    explicit LibnotifyNotifier(const std::string& appName);
    bool notify(const std::string& summary, const std::string& body, const std::string& icon) override;

    // The text with every byte sequence that is not UTF-8 replaced.
    static std::string validText(const std::string& text);
    // What the daemon is handed as the body for a plain text: valid UTF-8 with "&", "<", ">" and
    // quotes escaped.
    static std::string markupFor(const std::string& text);
    // Releases the library (at exit; later notices are dropped).
    static void shutdownLibrary();
};

} // namespace Ombrix
