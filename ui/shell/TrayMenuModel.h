#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// What a tray menu item does when chosen.
enum class TrayAction {
    None,
    OpenSyncFolder,
    OpenServer,
    ForceSync,
    RunOfflineJobs,
    CloudBrowser,
    Activity,
    Errors,
    StatusUpdate,
    ShowStatus,
    SyncEnable,
    ChangeLocation,
    ResetSync,
    Settings,
    AdvancedSettings,
    Troubleshooting,
    About,
    Quit,
};

// One entry of the tray menu. The toolkit side builds its menu from this list, so the order,
// the labels and the submenus are decided (and tested) here once.
struct TrayMenuEntry {
    enum class Kind { Item, Check, Separator, StatusLine };
    Kind kind = Kind::Item;
    std::string label;
    TrayAction action = TrayAction::None;
    std::vector<TrayMenuEntry> submenu;
};

class TrayMenuModel {
public:
    static const std::string STATUS_LINE_START;

    // The whole menu, top to bottom.
    static const std::vector<TrayMenuEntry>& entries();
    // The label of the item that carries an action (empty for None).
    static std::string label(TrayAction action);
    // Every action that has an item, in menu order (the status line has none).
    static std::vector<TrayAction> actions();
};

} // namespace Ombrix::Sync
