#pragma once

#include "FSActivity.h"

#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Sql {
class SqlConnection;
}

namespace Ombrix::Sync {

// The ACTIVITY table as both local databases keep it: the row layout, the trim that bounds it
// and the listing modes. The two logs differ only in which types count as errors and whether
// errors are kept out of the trim. Callers hold their database's mutex; SQL failures throw
// Ombrix::Sql::SqlException.
class ActivityTable {
public:
    using PathMapper = std::function<std::string(const std::string&)>;

    static constexpr const char* kCreate =
        "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, "
        "TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);";

    // The sync log: conflicts, errors, upload errors and skips are listed apart and stay until
    // their cause is over; only the other rows count toward the trim and are trimmed.
    static const ActivityTable& syncLog();
    // The job log: errors and upload errors are listed apart; every row counts toward the trim
    // and may go.
    static const ActivityTable& jobLog();

    // Inserts the row (date as sortable UTC text), writes the new row id into the activity and,
    // past 2000 trimmable rows, drops those dated before the 1001st oldest of them (or, when none
    // is, the 1000 oldest by date and row order). True when the insert stored the row; false
    // without the table.
    bool add(Ombrix::Sql::SqlConnection& db, FSActivity& activity) const;

    // mode -1: the non-error rows; -2: the error rows; any other value: the rows of that type.
    // Appends up to 500, newest first, each path passed through mapPath.
    void list(Ombrix::Sql::SqlConnection& db, std::vector<FSActivityPtr>& list, int mode,
              const PathMapper& mapPath) const;

private:
    // errorTypes is a fixed list of this class's literals, never data.
    ActivityTable(const char* errorTypes, bool trimErrors);

    std::string countTrimmable_;
    std::string trimBoundary_;
    std::string trim_;
    std::string trimOldest_;
    std::string listNonErrors_;
    std::string listErrors_;
};

} // namespace Ombrix::Sync
