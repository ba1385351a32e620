/*
 * Holds the activity viewer's rows without any window. load fills rows_ from the runner's sync
 * activities, adds its job activities when the offline manager runs, and sorts newest first. sort,
 * row, details and activate all work on this one rows_ vector by index, so the window's row i must
 * be redrawn from rows_ after every load or sort. The runner is fetched through the getter at each
 * call, so no runner pointer is kept between calls.
 */
#include "ActivityList.h"

#include "ActivityComparators.h"
#include "ActivityPathResolver.h"
#include "DesktopRunner.h"

#include <Util.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Ombrix::Sync {

ActivityList::ActivityList(int mode, std::function<DesktopRunner*()> runner) : mode_(mode), runner_(std::move(runner)) {}

// An empty getter counts the same as a getter that answers null.
DesktopRunner* ActivityList::currentRunner() const { return runner_ ? runner_() : nullptr; }

std::string ActivityList::typeLabel(int type)
{
    return type == FSActivity::SKIP ? "Skip" : FSActivity::typeLabel(type);
}

std::string ActivityList::detailsText(const FSActivity& row)
{
    return "Path: " + row.fullPath + "\r\nMessage: " + row.message;
}

void ActivityList::load()
{
    // Cleared first, so a call made while no runner exists leaves an empty list rather than stale
    // rows.
    rows_.clear();
    if (DesktopRunner* runner = currentRunner()) {
        runner->syncActivities(rows_, mode_);
        const std::string syncFolder = runner->getSyncFolder();
        if (runner->isOfflineManagerRunning())
            runner->jobActivities(rows_, syncFolder, mode_);
    }
    // Column 0 descending is date, newest first.
    sort(0, false);
}

void ActivityList::sort(int column, bool ascending)
{
    if (const ActivityOrder order = activityOrderFor(column, ascending))
        std::stable_sort(rows_.begin(), rows_.end(), order);
}

FSActivityPtr ActivityList::row(long index) const
{
    // Negative indexes and indexes at or past the end both give null, so callers need no range
    // check of their own.
    if (index < 0 || static_cast<std::size_t>(index) >= rows_.size())
        return nullptr;
    return rows_[static_cast<std::size_t>(index)];
}

std::string ActivityList::details(long index) const
{
    const FSActivityPtr selected = row(index);
    if (!selected || !currentRunner())
        return std::string();
    return detailsText(*selected);
}

bool ActivityList::activate(long index, const ResolveConflict& resolve)
{
    DesktopRunner* runner = currentRunner();
    const FSActivityPtr selected = row(index);
    if (!runner || !selected)
        return false;
    const ActivityPathResolver paths = ActivityPathResolver::of(runner);
    if (selected->type == FSActivity::CONFLICT) {
        // Conflict rows come from the sync engine only, so the id is one of the sync database.
        if (!resolve || !resolve(selected, paths.inSyncFolder(selected->fullPath)))
            return false;
        // The database row is deleted before reloading, so the resolved conflict no longer appears
        // in the refreshed list.
        runner->deleteSyncActivity(selected->id);
        load();
        return true;
    }
    const std::string local = paths.existing(selected->fullPath);
    if (local.empty())
        return false;
    std::error_code error;
    // The error_code overload does not throw. When the check fails, the path is treated as a file
    // and its parent folder is opened.
    if (std::filesystem::is_directory(local, error)) {
        Ombrix::Util::launchDefaultBrowser(local);
    } else {
        Ombrix::Util::launchDefaultBrowser(std::filesystem::path(local).parent_path().string());
    }
    // Opening a folder does not change the list, so non-conflict rows always report false.
    return false;
}

} // namespace Ombrix::Sync
