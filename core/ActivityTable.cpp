#include "ActivityTable.h"

#include "CloudPath.h"
#include "SqlConnection.h"
#include "SqlStatement.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

namespace Ombrix::Sync {

using Ombrix::Sql::SqlConnection;
using Ombrix::Sql::SqlStatement;

namespace {

const char* const kColumns = "ITEMID, LEVEL, TYPE, MESSAGE, FULLPATH, DATE, FRIENDLY";
// Same-second entries come newest row first.
const char* const kNewest = " ORDER BY DATE DESC, ITEMID DESC LIMIT 0,500;";
const char* const kInsert =
    "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
const char* const kListType = "SELECT ITEMID, LEVEL, TYPE, MESSAGE, FULLPATH, DATE, FRIENDLY FROM ACTIVITY "
                              "WHERE TYPE=?1 ORDER BY DATE DESC, ITEMID DESC LIMIT 0,500;";

const char* const kCountAll = "SELECT COUNT(*) FROM ACTIVITY;";

const long long kTrimAbove = 2000;

} // namespace

ActivityTable::ActivityTable(const char* errorTypes, bool trimErrors)
{
    const std::string nonError = std::string("TYPE NOT IN (") + errorTypes + ")";
    const std::string error = std::string("TYPE IN (") + errorTypes + ")";
    const std::string trimmable = trimErrors ? std::string("1") : nonError;
    countTrimmable_ = "SELECT COUNT(*) FROM ACTIVITY WHERE " + trimmable + ";";
    trimBoundary_ = "SELECT DATE FROM ACTIVITY WHERE " + trimmable + " ORDER BY DATE ASC LIMIT 1000,1;";
    trim_ = "DELETE FROM ACTIVITY WHERE " + trimmable + " AND DATE < ?1;";
    trimOldest_ = "DELETE FROM ACTIVITY WHERE ITEMID IN (SELECT ITEMID FROM ACTIVITY WHERE " + trimmable +
                  " ORDER BY DATE ASC, ITEMID ASC LIMIT 1000);";
    listNonErrors_ = std::string("SELECT ") + kColumns + " FROM ACTIVITY WHERE " + nonError + kNewest;
    listErrors_ = std::string("SELECT ") + kColumns + " FROM ACTIVITY WHERE " + error + kNewest;
}

const ActivityTable& ActivityTable::syncLog()
{
    static const ActivityTable table("3, 5, 6, 7", false);
    return table;
}

const ActivityTable& ActivityTable::jobLog()
{
    static const ActivityTable table("5, 6", true);
    return table;
}

bool ActivityTable::add(SqlConnection& db, FSActivity& activity) const
{
    if (!db.tableExists("ACTIVITY"))
        return false;
    // Every finished transfer adds a row: the statements are prepared once.
    const int changed = db.executeKept(
        kInsert, Poco::DateTimeFormatter::format(activity.date, Poco::DateTimeFormat::SORTABLE_FORMAT),
        static_cast<int>(activity.level), static_cast<int>(activity.type), activity.message,
        CloudPath::convertToStdPath(activity.fullPath), activity.friendly);
    activity.id = static_cast<int>(db.lastRowId());

    // Every transfer adds a row: the count of all rows (which SQLite takes from the table's pages
    // without reading a row) spares the count of the trimmable ones until it could pass the bound.
    if (db.scalarInt64Kept(kCountAll) > kTrimAbove && db.scalarInt64(countTrimmable_) > kTrimAbove) {
        std::string boundary;
        {
            SqlStatement row = db.query(trimBoundary_);
            if (row.next())
                boundary = row.getString(0);
        }
        // Rows sharing the boundary's date stay: with distinct dates exactly the oldest 1000 go.
        // When the 1001 oldest all share one second (a fast run of transfers), none is older than
        // the boundary, and the log would grow without end, every add sorting all of it: then the
        // oldest 1000 go in the order they were added.
        if (!boundary.empty() && db.execute(trim_, boundary) == 0)
            db.execute(trimOldest_);
    }
    return changed == 1;
}

void ActivityTable::list(SqlConnection& db, std::vector<FSActivityPtr>& list, int mode,
                         const PathMapper& mapPath) const
{
    SqlStatement rows = mode == -1 ? db.query(listNonErrors_)
                      : mode == -2 ? db.query(listErrors_)
                                   : db.query(kListType, mode);
    while (rows.next()) {
        list.push_back(std::make_shared<FSActivity>(rows.getInt(0), rows.getInt(1), rows.getInt(2),
                                                    rows.getString(3), mapPath(rows.getString(4)),
                                                    rows.getString(5), rows.getString(6)));
    }
}

} // namespace Ombrix::Sync
