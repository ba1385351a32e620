#pragma once

#include <memory>
#include <string>

namespace Ombrix {

// Desktop notifications. The summary and the body are plain UTF-8 text: an implementation that
// hands them to a markup-reading daemon escapes them, so a file name such as "a<b>&c" arrives as
// written and can never change the notice's layout.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // False when the notice could not be handed to the desktop (no daemon, say); never throws.
    virtual bool notify(const std::string& summary, const std::string& body, const std::string& icon) = 0;

    // The notifier in force: the installed one, else a stand-in that logs the notice.
    static DesktopNotifier& current();
    // Installs for the whole process; null goes back to the logging stand-in.
    static void install(std::shared_ptr<DesktopNotifier> notifier);
};

} // namespace Ombrix
