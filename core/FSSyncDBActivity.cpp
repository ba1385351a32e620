/*
 * Writes, holds back, lists and deletes the entries of the sync activity log. activityAdd writes a
 * row through ActivityTable::syncLog() at once, or, while holdActivities has raised the hold
 * count, appends it to heldActivities_. The release that brings the count back to zero writes
 * those rows in one transaction. Every delete first writes the rows held back, so it also removes
 * entries added earlier under a hold.
 */
#include "FSSyncDB.h"

#include "ActivityTable.h"

#include "SqlException.h"
#include "SqlTransaction.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlException;

bool FSSyncDB::activityAdd(const FSActivityPtr& activity)
{
    // A null pointer is refused before any lock is taken.
    if (!activity)
        return false;
    {
        Lock lock(mutex_);
        // Only the hold check and the append happen under this lock; its scope ends before guarded
        // runs.
        if (activityHolds_ > 0) {
            heldActivities_.push_back(activity);
            return true;
        }
    }
    return guarded(false, "", [&](Ombrix::Sql::SqlConnection& c) {
        return ActivityTable::syncLog().add(c, *activity);
    });
}

void FSSyncDB::holdActivities()
{
    Lock lock(mutex_);
    ++activityHolds_;
}

bool FSSyncDB::releaseActivities()
{
    Lock lock(mutex_);
    // A release with no hold answers true and changes nothing; after two holds, the first release
    // only lowers the count to 1 and the second writes.
    if (activityHolds_ == 0 || --activityHolds_ > 0)
        return true;
    return writeHeldActivities();
}

// Every delete of the log writes the rows held so far first: it removes what was added before it,
// as it would without the hold.
bool FSSyncDB::writeHeldActivities()
{
    std::vector<FSActivityPtr> rows;
    // Swapped out first, so the buffer is empty afterwards whatever happens below; rows that fail
    // to write are not kept for another try.
    rows.swap(heldActivities_);
    if (rows.empty())
        return true;
    return guarded(false, "Activity rows not written: ", [&](Ombrix::Sql::SqlConnection& c) {
        Ombrix::Sql::SqlTransaction transaction(c);
        bool ok = true;
        for (const FSActivityPtr& row : rows)
            ok = ActivityTable::syncLog().add(c, *row) && ok;
        transaction.commit();
        return ok;
    });
}

bool FSSyncDB::activityCollectionGet(std::vector<FSActivityPtr>& list, int mode)
{
    return guarded(false, "", [&](Ombrix::Sql::SqlConnection& c) {
        // Paths pass through convertToNativePath, which returns them unchanged here.
        ActivityTable::syncLog().list(c, list, mode, &FSSyncDB::convertToNativePath);
        return true;
    });
}

bool FSSyncDB::activityDelete(int id)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    // Its result is ignored: the delete runs even when the held rows could not be written.
    writeHeldActivities();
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
    writeHeldActivities();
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
    writeHeldActivities();
    try {
        db().execute("DELETE FROM ACTIVITY WHERE TYPE=?1;", static_cast<int>(type));
    } catch (const SqlException& e) {
        log().error(e.message());
    }
    return true;
}

bool FSSyncDB::activityDeleteErrorsAt(FSActivity::Type type, const std::string& path, ActivityReach reach)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    writeHeldActivities();
    try {
        // The entry of path itself goes in every reach; with Path nothing more is deleted.
        db().execute("DELETE FROM ACTIVITY WHERE TYPE=?1 AND FULLPATH=?2;", static_cast<int>(type), path);
        // "<path>/" up to "<path>0" is everything below path in byte order; an entry right in it
        // has no further "/" after that prefix.
        if (reach == ActivityReach::Below) {
            db().execute("DELETE FROM ACTIVITY WHERE TYPE=?1 AND FULLPATH>=?2 AND FULLPATH<?3;", static_cast<int>(type),
                         path + "/", path + "0");
        } else if (reach == ActivityReach::Entries) {
            // With path "a/b" the range is "a/b/" up to "a/b0", and ?4 is 3 + 2 = 5, the first
            // byte after "a/b/" in SQLite's 1-based substr, so "a/b/c" matches and "a/b/c/d" does
            // not; the BLOB casts make substr and instr count bytes, not characters.
            db().execute("DELETE FROM ACTIVITY WHERE TYPE=?1 AND FULLPATH>=?2 AND FULLPATH<?3 AND "
                         "instr(substr(CAST(FULLPATH AS BLOB), ?4), CAST('/' AS BLOB)) = 0;",
                         static_cast<int>(type), path + "/", path + "0", static_cast<int>(path.size() + 2));
        }
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
    return true;
}

} // namespace Ombrix::Sync
