#include "FSSyncDB.h"

#include "SqlException.h"
#include "SqlStatement.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;

namespace {

// Conflicts (3), errors (5), upload errors (6) and skips (7) stay until their cause is over;
// only the other entries count toward the trim bound and are trimmed.
#define ACTIVITY_NOT_ERROR "TYPE NOT IN (3, 5, 6, 7)"
#define ACTIVITY_ERROR "TYPE IN (3, 5, 6, 7)"
#define ACTIVITY_COLUMNS "ITEMID, LEVEL, TYPE, MESSAGE, FULLPATH, DATE, FRIENDLY"
// Same-second entries come newest row first.
#define ACTIVITY_NEWEST " ORDER BY DATE DESC, ITEMID DESC LIMIT 0,500;"

const char* const kInsertActivity =
    "INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES (?1, ?2, ?3, ?4, ?5, ?6);";
const char* const kCountTrimmable = "SELECT COUNT(*) FROM ACTIVITY WHERE " ACTIVITY_NOT_ERROR ";";
const char* const kTrimBoundary =
    "SELECT DATE FROM ACTIVITY WHERE " ACTIVITY_NOT_ERROR " ORDER BY DATE ASC LIMIT 1000,1;";
const char* const kTrim = "DELETE FROM ACTIVITY WHERE " ACTIVITY_NOT_ERROR " AND DATE < ?1;";
const char* const kListActivities =
    "SELECT " ACTIVITY_COLUMNS " FROM ACTIVITY WHERE " ACTIVITY_NOT_ERROR ACTIVITY_NEWEST;
const char* const kListErrors = "SELECT " ACTIVITY_COLUMNS " FROM ACTIVITY WHERE " ACTIVITY_ERROR ACTIVITY_NEWEST;
const char* const kListType = "SELECT " ACTIVITY_COLUMNS " FROM ACTIVITY WHERE TYPE=?1" ACTIVITY_NEWEST;

#undef ACTIVITY_NOT_ERROR
#undef ACTIVITY_ERROR
#undef ACTIVITY_COLUMNS
#undef ACTIVITY_NEWEST

const int kTrimAbove = 2000;

} // namespace

bool FSSyncDB::activityAdd(const FSActivityPtr& activity)
{
    Lock lock(mutex_);
    if (!isOpen() || !activity)
        return false;
    try {
        if (!db().tableExists("ACTIVITY"))
            return false;
        const int changed = db().execute(
            kInsertActivity, Poco::DateTimeFormatter::format(activity->date, Poco::DateTimeFormat::SORTABLE_FORMAT),
            static_cast<int>(activity->level), static_cast<int>(activity->type), activity->message,
            convertToStdPath(activity->fullPath), activity->friendly);
        activity->id = static_cast<int>(db().lastRowId());

        if (db().scalarInt64(kCountTrimmable) > kTrimAbove) {
            std::string boundary;
            {
                SqlStatement row = db().query(kTrimBoundary);
                if (row.next())
                    boundary = row.getString(0);
            }
            if (!boundary.empty())
                db().execute(kTrim, boundary);
        }
        return changed == 1;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::activityCollectionGet(std::vector<FSActivityPtr>& list, int mode)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        SqlStatement rows = mode == -1 ? db().query(kListActivities)
                          : mode == -2 ? db().query(kListErrors)
                                       : db().query(kListType, mode);
        while (rows.next()) {
            list.push_back(std::make_shared<FSActivity>(
                rows.getInt(0), rows.getInt(1), rows.getInt(2), rows.getString(3),
                convertToNativePath(rows.getString(4)), rows.getString(5), rows.getString(6)));
        }
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::activityDelete(int id)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM ACTIVITY WHERE ITEMID=?1;", id);
    } catch (const SqlException& e) {
        log().error(e.message());
    }
    return true;
}

bool FSSyncDB::activityDeleteAll()
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM ACTIVITY;");
    } catch (const SqlException& e) {
        log().error(e.message());
    }
    return true;
}

bool FSSyncDB::activityDeleteAllErrors(FSActivity::Type type)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM ACTIVITY WHERE TYPE=?1;", static_cast<int>(type));
    } catch (const SqlException& e) {
        log().error(e.message());
    }
    return true;
}

} // namespace Ombrix::Sync
