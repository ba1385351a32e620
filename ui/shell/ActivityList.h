#pragma once

#include <FSActivity.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Sync {

class DesktopRunner;

// What the activity viewer lists and does, without the window. Each viewer has a list of its
// own: list row i of the window shows rows()[i], and every handler acts on that element.
//
// mode -1 lists the downloads, uploads and deletions of the sync database and everything but
// the errors of the job database; mode -2 the conflicts, errors and skips of the sync database
// and the errors of the job database.
class ActivityList {
public:
    // How a conflict row is settled: true when it was resolved (the dialog ended with OK).
    using ResolveConflict = std::function<bool(const FSActivityPtr& row, const std::string& localPath)>;

    // The runner getter answers null while the application holds no runner.
    ActivityList(int mode, std::function<DesktopRunner*()> runner);

    // The "What" column's text of a type.
    static std::string typeLabel(int type);
    // The details box for a row: its path and its message.
    static std::string detailsText(const FSActivity& row);

    // Refills from both databases and sorts by date, newest first. The sync database's rows
    // show whatever its worker does (a stopped worker is when the user looks for why); the job
    // database's while the job scheduler exists.
    void load();
    // Orders the rows by column 0 to 4 (When, What, Who, Details, Path); any other column keeps
    // the order. Equal keys keep their order.
    void sort(int column, bool ascending);

    int mode() const { return mode_; }
    const std::vector<FSActivityPtr>& rows() const { return rows_; }
    // Null outside the list.
    FSActivityPtr row(long index) const;

    // The details box for list row index; "" without a runner or a row.
    std::string details(long index) const;
    // A double-click (or Enter) on list row index. A conflict row goes to resolve with its
    // file's place in the sync folder; when resolved, its database row goes and the list is
    // loaded again (true). Any other row opens the folder it names, or the folder that holds
    // the file it names, when that exists; nothing otherwise. True when the list was reloaded.
    bool activate(long index, const ResolveConflict& resolve);

private:
    DesktopRunner* currentRunner() const;

    int mode_;
    std::function<DesktopRunner*()> runner_;
    std::vector<FSActivityPtr> rows_;
};

} // namespace Ombrix::Sync
