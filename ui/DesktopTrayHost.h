#pragma once

#include "TrayHost.h"

namespace Ombrix {

// The real tray question, asked on the user interface thread after the toolkit is up: a
// StatusNotifier host registered with the watcher on the session bus (what the indicator talks
// to first), or else an XEmbed system tray on the X display (its fallback). A desktop with only
// one of them still shows the indicator.
class DesktopTrayHost : public TrayHost {
public:
    bool hasTray() override;

    static bool hasStatusNotifierHost();
    static bool hasXEmbedTray();
};

} // namespace Ombrix
