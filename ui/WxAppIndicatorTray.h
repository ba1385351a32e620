#pragma once

#include "TrayMenuModel.h"

#include <map>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;

namespace Ombrix::Sync {
class TrayMenuActions;
}

// The tray indicator and its menu. The menu is built from TrayMenuModel; each item's "activate"
// runs its TrayMenuActions handler. The "Sync Enable" mark, the status line and the icon (idle,
// syncing, sync off: AppIcons) follow the real state through refresh(), which the 500 ms timer
// calls; setting the mark never runs the handler, so building the menu starts nothing.
class WxAppIndicatorTray {
public:
    explicit WxAppIndicatorTray(Ombrix::Sync::TrayMenuActions& actions);
    // Disconnects every item, so no item can reach a gone tray; hides the indicator.
    ~WxAppIndicatorTray();
    WxAppIndicatorTray(const WxAppIndicatorTray&) = delete;
    WxAppIndicatorTray& operator=(const WxAppIndicatorTray&) = delete;

    // Builds the menu, creates the indicator with the icon "syncindicator" from `iconFolder`
    // (no indicator when empty: the menu alone, for tests), titled with the product name, and
    // shows the menu.
    void createMenu(const std::string& iconFolder);
    // Sets the label of every item again.
    void updateMenu();
    // The status line, the "Sync Enable" mark and the indicator's icon from the runner's state.
    void refresh();
    // The icon name the indicator shows; "" without an indicator.
    std::string iconName() const;

    GtkWidget* menu() const { return menu_; }
    GtkWidget* item(Ombrix::Sync::TrayAction action) const;
    GtkWidget* statusLine() const { return statusLine_; }

    // The item fields of the tray, one per action.
    GtkWidget* openSyncFolderItem = nullptr;
    GtkWidget* openWebsiteItem = nullptr;
    GtkWidget* syncNowItem = nullptr;
    GtkWidget* runManualItem = nullptr;
    GtkWidget* activityItem = nullptr;
    GtkWidget* errorsItem = nullptr;
    GtkWidget* statusItem = nullptr;
    GtkWidget* syncEnableItem = nullptr;
    GtkWidget* accountSettingsItem = nullptr;
    GtkWidget* otherSettingsItem = nullptr;
    GtkWidget* changeFolderItem = nullptr;
    GtkWidget* resetSyncItem = nullptr;
    GtkWidget* aboutItem = nullptr;
    GtkWidget* exitItem = nullptr;
    GtkWidget* troubleshootingItem = nullptr;
    GtkWidget* showStatusItem = nullptr;
    GtkWidget* moreOptionsItem = nullptr;
    GtkWidget* fileBrowserItem = nullptr;

private:
    static void onActivate(GtkWidget* widget, void* self);
    static void onSyncEnable(GtkWidget* widget, void* self);
    static void statusUpdate(GtkWidget* widget, void* self);

    GtkWidget* buildMenu(const std::vector<Ombrix::Sync::TrayMenuEntry>& entries);
    GtkWidget* buildItem(const Ombrix::Sync::TrayMenuEntry& entry);
    void keep(Ombrix::Sync::TrayAction action, GtkWidget* widget);
    void setSyncMark(bool on);
    void showStateIcon();

    Ombrix::Sync::TrayMenuActions& actions_;
    GtkWidget* menu_ = nullptr;
    GtkWidget* statusLine_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    unsigned long syncEnableHandler_ = 0;
    std::string shownIcon_;
    std::map<Ombrix::Sync::TrayAction, GtkWidget*> items_;
};
