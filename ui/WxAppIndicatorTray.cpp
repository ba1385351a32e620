#include "WxAppIndicatorTray.h"

#include "AppIcons.h"
#include "Custom.h"
#include "DesktopTrayHost.h"
#include "TrayMenuActions.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <vector>

using Ombrix::Sync::AppIcons;
using Ombrix::Sync::TrayAction;
using Ombrix::Sync::TrayMenuEntry;
using Ombrix::Sync::TrayMenuModel;

WxAppIndicatorTray::WxAppIndicatorTray(Ombrix::Sync::TrayMenuActions& actions) : actions_(actions) {}

WxAppIndicatorTray::~WxAppIndicatorTray()
{
    for (const auto& entry : items_)
        g_signal_handlers_disconnect_by_data(entry.second, this);
    if (indicator_) {
        // The indicator keeps callbacks of its own on the main loop (its bus calls, its fallback
        // timer) that would run on a freed object: it is hidden and kept, with its menu, for the
        // rest of the process, as the desktop expects of an indicator anyway.
        static std::vector<AppIndicator*> keptForTheProcess;
        keptForTheProcess.push_back(indicator_);
        if (menu_)
            g_object_unref(menu_);
        return;
    }
    // Without an indicator the tray's reference is the menu's last one that matters.
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
}

GtkWidget* WxAppIndicatorTray::item(TrayAction action) const
{
    auto it = items_.find(action);
    return it == items_.end() ? nullptr : it->second;
}

void WxAppIndicatorTray::keep(TrayAction action, GtkWidget* widget)
{
    items_[action] = widget;
    switch (action) {
    case TrayAction::OpenSyncFolder: openSyncFolderItem = widget; break;
    case TrayAction::OpenServer: openWebsiteItem = widget; break;
    case TrayAction::ForceSync: syncNowItem = widget; break;
    case TrayAction::RunOfflineJobs: runManualItem = widget; break;
    case TrayAction::Activity: activityItem = widget; break;
    case TrayAction::Errors: errorsItem = widget; break;
    case TrayAction::StatusUpdate: statusItem = widget; break;
    case TrayAction::SyncEnable: syncEnableItem = widget; break;
    case TrayAction::Settings: accountSettingsItem = widget; break;
    case TrayAction::AdvancedSettings: otherSettingsItem = widget; break;
    case TrayAction::ChangeLocation: changeFolderItem = widget; break;
    case TrayAction::ResetSync: resetSyncItem = widget; break;
    case TrayAction::About: aboutItem = widget; break;
    case TrayAction::Quit: exitItem = widget; break;
    case TrayAction::Troubleshooting: troubleshootingItem = widget; break;
    case TrayAction::ShowStatus: showStatusItem = widget; break;
    case TrayAction::CloudBrowser: fileBrowserItem = widget; break;
    case TrayAction::None: break;
    }
}

GtkWidget* WxAppIndicatorTray::buildItem(const TrayMenuEntry& entry)
{
    GtkWidget* widget = nullptr;
    switch (entry.kind) {
    case TrayMenuEntry::Kind::Separator:
        return gtk_separator_menu_item_new();
    case TrayMenuEntry::Kind::StatusLine:
        statusLine_ = gtk_check_menu_item_new_with_label(entry.label.c_str());
        return statusLine_;
    case TrayMenuEntry::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(entry.label.c_str());
        break;
    case TrayMenuEntry::Kind::Item:
        widget = gtk_menu_item_new_with_label(entry.label.c_str());
        break;
    }
    if (entry.action == TrayAction::SyncEnable) {
        syncEnableHandler_ = g_signal_connect(widget, "activate", G_CALLBACK(&WxAppIndicatorTray::onSyncEnable), this);
    } else if (entry.action == TrayAction::StatusUpdate) {
        g_signal_connect(widget, "activate", G_CALLBACK(&WxAppIndicatorTray::statusUpdate), this);
    } else if (entry.action != TrayAction::None) {
        g_object_set_data(G_OBJECT(widget), "ombrix-action", GINT_TO_POINTER(static_cast<int>(entry.action)));
        g_signal_connect(widget, "activate", G_CALLBACK(&WxAppIndicatorTray::onActivate), this);
    }
    if (entry.action != TrayAction::None)
        keep(entry.action, widget);
    if (!entry.submenu.empty())
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), buildMenu(entry.submenu));
    if (entry.label == "More Options")
        moreOptionsItem = widget;
    return widget;
}

GtkWidget* WxAppIndicatorTray::buildMenu(const std::vector<TrayMenuEntry>& entries)
{
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : entries)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), buildItem(entry));
    return menu;
}

void WxAppIndicatorTray::createMenu(const std::string& iconFolder)
{
    menu_ = buildMenu(TrayMenuModel::entries());
    g_object_ref_sink(menu_);
    // The mark shows the real state from the start; the handler is held back meanwhile, since
    // setting a check item's mark activates it.
    setSyncMark(actions_.syncEnabled());
    if (!iconFolder.empty()) {
        if (Ombrix::DesktopTrayHost::hasStatusNotifierHost()) {
            indicator_ = app_indicator_new_with_path("Ombrix", AppIcons::kIdle.c_str(),
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder.c_str());
        } else {
            // Without a StatusNotifier host the indicator falls back to a status icon, whose
            // handling of an icon theme path of its own reads invalid memory; the icon is found
            // through the toolkit's default theme instead.
            gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), iconFolder.c_str());
            indicator_ = app_indicator_new("Ombrix", AppIcons::kIdle.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        }
        shownIcon_ = AppIcons::kIdle;
        // Without a title of its own the desktop names the indicator after the program's file.
        app_indicator_set_title(indicator_, Ombrix::Sync::Custom::gProductName.c_str());
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    }
    updateMenu();
    gtk_widget_show_all(menu_);
    while (gtk_events_pending())
        gtk_main_iteration();
}

void WxAppIndicatorTray::updateMenu()
{
    for (const auto& [action, widget] : items_)
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), TrayMenuModel::label(action).c_str());
    if (moreOptionsItem)
        gtk_menu_item_set_label(GTK_MENU_ITEM(moreOptionsItem), "More Options");
}

void WxAppIndicatorTray::setSyncMark(bool on)
{
    if (!syncEnableItem || static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(syncEnableItem))) == on)
        return;
    g_signal_handler_block(syncEnableItem, syncEnableHandler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(syncEnableItem), on ? TRUE : FALSE);
    g_signal_handler_unblock(syncEnableItem, syncEnableHandler_);
}

void WxAppIndicatorTray::refresh()
{
    if (statusLine_) {
        // Every change travels to the indicator host over the bus: set only what changed.
        const std::string line = actions_.statusLine();
        const gchar* shown = gtk_menu_item_get_label(GTK_MENU_ITEM(statusLine_));
        if (!shown || line != shown)
            gtk_menu_item_set_label(GTK_MENU_ITEM(statusLine_), line.c_str());
    }
    setSyncMark(actions_.syncEnabled());
    showStateIcon();
}

void WxAppIndicatorTray::showStateIcon()
{
    if (!indicator_)
        return;
    const std::string icon = actions_.trayIcon();
    if (icon == shownIcon_)
        return;
    shownIcon_ = icon;
    app_indicator_set_icon_full(indicator_, icon.c_str(), AppIcons::trayDescription(icon).c_str());
}

std::string WxAppIndicatorTray::iconName() const
{
    if (!indicator_)
        return std::string();
    const gchar* name = app_indicator_get_icon(indicator_);
    return name ? name : std::string();
}

void WxAppIndicatorTray::onActivate(GtkWidget* widget, void* self)
{
    auto* tray = static_cast<WxAppIndicatorTray*>(self);
    const auto action = static_cast<TrayAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "ombrix-action")));
    tray->actions_.run(action);
}

void WxAppIndicatorTray::onSyncEnable(GtkWidget*, void* self)
{
    auto* tray = static_cast<WxAppIndicatorTray*>(self);
    tray->actions_.run(TrayAction::SyncEnable);
    // GTK flipped the mark on activation; it shows what really runs now.
    tray->setSyncMark(tray->actions_.syncEnabled());
}

void WxAppIndicatorTray::statusUpdate(GtkWidget*, void* self)
{
    static_cast<WxAppIndicatorTray*>(self)->refresh();
}
