#pragma once

#include <string>

namespace Ombrix::Sync {

class DesktopRunner;

// Every desktop notice of the shell goes through here: it is shown, titled with the product
// name, unless the "disablenotifications" setting is on; a notice not shown is not kept.
class DesktopNotices {
public:
    // The title that callers pass along with a notice; the desktop shows the product name.
    static const std::string DEFAULT_TITLE;

    // True when shown (or handed to the desktop). Without a runner the setting cannot have been
    // read and its default, on, holds.
    static bool show(DesktopRunner* runner, const std::string& message);
};

} // namespace Ombrix::Sync
