/*
 * Builds the tray menu once as a static tree of entries and answers lookups on it. build lays out
 * items, separators, one check entry and two submenus, and entries caches the result on first use.
 * label and actions walk the tree depth first, each parent before its submenu, through find and
 * collect.
 */
#include "TrayMenuModel.h"

namespace Ombrix::Sync {

namespace {

using Kind = TrayMenuEntry::Kind;

TrayMenuEntry item(const char* label, TrayAction action)
{
    // Items start without a submenu; build fills one in afterwards for "Status" and "More
    // Options".
    return TrayMenuEntry{Kind::Item, label, action, {}};
}

TrayMenuEntry separator()
{
    // Separators carry TrayAction::None, so collect leaves them out.
    return TrayMenuEntry{Kind::Separator, "", TrayAction::None, {}};
}

std::vector<TrayMenuEntry> build()
{
    TrayMenuEntry status = item("Status", TrayAction::StatusUpdate);
    // The Status submenu holds a single StatusLine entry that starts as STATUS_LINE_START and has
    // no action.
    status.submenu = {TrayMenuEntry{Kind::StatusLine, TrayMenuModel::STATUS_LINE_START, TrayAction::None, {}}};

    // "More Options" has no action itself, so actions() lists only its children.
    TrayMenuEntry more = item("More Options", TrayAction::None);
    more.submenu = {
        TrayMenuEntry{Kind::Check, "Sync Enable", TrayAction::SyncEnable, {}},
        separator(),
        item("Change Sync Folder", TrayAction::ChangeLocation),
        item("Reset all Sync Data", TrayAction::ResetSync),
        item("View Errors and Conflicts", TrayAction::Errors),
        separator(),
        item("Account Settings", TrayAction::Settings),
        item("Other Settings", TrayAction::AdvancedSettings),
        separator(),
        item("Troubleshooting", TrayAction::Troubleshooting),
        item("About", TrayAction::About),
    };

    return {
        item("Open Sync Folder", TrayAction::OpenSyncFolder),
        item("Open Website", TrayAction::OpenServer),
        item("Sync Now", TrayAction::ForceSync),
        item("File Browser", TrayAction::CloudBrowser),
        item("Recent Activity", TrayAction::Activity),
        status,
        item("Show Syncing Status", TrayAction::ShowStatus),
        separator(),
        item("Start Manual Tasks Now", TrayAction::RunOfflineJobs),
        more,
        separator(),
        item("Exit", TrayAction::Quit),
    };
}

void collect(const std::vector<TrayMenuEntry>& list, std::vector<TrayAction>& out)
{
    // Depth first in menu order: the list starts OpenSyncFolder, OpenServer, ForceSync,
    // CloudBrowser, Activity, StatusUpdate, ShowStatus, RunOfflineJobs, SyncEnable.
    for (const auto& e : list) {
        if (e.action != TrayAction::None)
            out.push_back(e.action);
        collect(e.submenu, out);
    }
}

const TrayMenuEntry* find(const std::vector<TrayMenuEntry>& list, TrayAction action)
{
    for (const auto& e : list) {
        if (e.action == action)
            return &e;
        // The first match in menu order wins, and a parent is tested before its children.
        if (const auto* inner = find(e.submenu, action))
            return inner;
    }
    return nullptr;
}

} // namespace

const std::string TrayMenuModel::STATUS_LINE_START = "Status: --";

const std::vector<TrayMenuEntry>& TrayMenuModel::entries()
{
    // A function-local static is built on the first call only, and its initialisation is
    // thread-safe since C++11.
    static const std::vector<TrayMenuEntry> menu = build();
    return menu;
}

std::string TrayMenuModel::label(TrayAction action)
{
    // None is refused up front; otherwise find would stop at the Status submenu's line and return
    // "Status: --".
    const auto* e = action == TrayAction::None ? nullptr : find(entries(), action);
    return e ? e->label : std::string();
}

std::vector<TrayAction> TrayMenuModel::actions()
{
    std::vector<TrayAction> out;
    collect(entries(), out);
    return out;
}

} // namespace Ombrix::Sync
