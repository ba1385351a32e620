/*
 * Stores and reads the OBJECT rows, one per local file or folder a job run recorded, and adds and
 * lists the job-run activities. Each method hands its SQL to guarded as a lambda that gets the
 * connection; guarded's first argument is what the method answers when the work cannot be done.
 * The writers bind an entry's nine fields in the same column order that entryFromRow reads back.
 * FODeleteChildren removes a whole subtree through a byte range on PARENT, and relativePath
 * shortens the activity paths for display.
 */
#include "FOOfflineDB.h"

#include "ActivityTable.h"
#include "CloudPath.h"
#include "SqlConnection.h"
#include "SqlStatement.h"

#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlConnection;
using Ombrix::Sql::SqlStatement;

namespace {

// Column order shared by the writers (parameters ?1..?9) and the readers (indexes 0..8).
#define ENTRY_COLUMNS "FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH, FILECRC, FILEMOD"
const char* const kInsertEntry = "INSERT INTO OBJECT (" ENTRY_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";
// FULLPATH appears only in the WHERE clause, bound as ?1 like in the insert, so an update never
// moves an entry to another path.
const char* const kUpdateEntry =
    "UPDATE OBJECT SET TYPE=?2, NAME=?3, PARENT=?4, SIZE=?5, MODIFIED=?6, LOCALLINKPATH=?7, FILECRC=?8, "
    "FILEMOD=?9 WHERE FULLPATH=?1;";
const char* const kSelectEntry = "SELECT " ENTRY_COLUMNS " FROM OBJECT WHERE FULLPATH=?1;";
const char* const kSelectChildren = "SELECT " ENTRY_COLUMNS " FROM OBJECT WHERE PARENT=?1;";
const char* const kSelectEntries = "SELECT " ENTRY_COLUMNS " FROM OBJECT;";
#undef ENTRY_COLUMNS
// The folder itself, then everything that begins with "<folder>/": the range
// ["<folder>/", "<folder>0") holds exactly those texts in byte order, and no character of the
// folder acts as a wildcard.
const char* const kDeleteBeneath = "DELETE FROM OBJECT WHERE PARENT=?1 OR (PARENT>=?2 AND PARENT<?3);";

void bindEntry(SqlStatement& statement, const FOOfflineEntry& entry)
{
    statement.bindAll(entry.fullPath, entry.type, entry.name, entry.parent, entry.size, entry.modified,
                      entry.localLinkPath, entry.fileCRC, entry.fileMod);
}

// Indexes 0 to 8 follow the column list and the constructor's parameter order; the column list,
// bindEntry and this function have to change together.
FOOfflineEntryPtr entryFromRow(const SqlStatement& row)
{
    return std::make_shared<FOOfflineEntry>(row.getString(0), row.getInt(1), row.getString(2), row.getString(3),
                                            row.getInt64(4), row.getInt64(5), row.getString(6), row.getString(7),
                                            row.getString(8));
}

// The folder without trailing separators; "/" stays "/".
std::string withoutEndingSlash(const std::string& path)
{
    // npos comes back only for an empty or all-slash path, so "///" becomes "/" and "" stays "". A
    // path like "/home/a//" becomes "/home/a".
    const auto end = path.find_last_not_of('/');
    return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

} // namespace

bool FOOfflineDB::FOAddRecord(const FOOfflineEntry& entry)
{
    return guarded(false, "Exception in FOAddRecord ", [&](SqlConnection& c) {
        SqlStatement insert = c.prepare(kInsertEntry);
        bindEntry(insert, entry);
        return insert.execute() == 1;
    });
}

bool FOOfflineDB::FOUpdateRecord(const FOOfflineEntry& entry)
{
    return guarded(false, "", [&](SqlConnection& c) {
        SqlStatement update = c.prepare(kUpdateEntry);
        bindEntry(update, entry);
        return update.execute() > 0;
    });
}

bool FOOfflineDB::FODeleteRecord(const FOOfflineEntry& entry)
{
    return guarded(false, "Exception in WS::FODeleteRecord ", [&](SqlConnection& c) {
        // Deleting a path that has no row removes zero rows and still answers true.
        return c.execute("DELETE FROM OBJECT WHERE FULLPATH=?1;", entry.fullPath) >= 0;
    });
}

FOOfflineEntryPtr FOOfflineDB::getFORecord(const std::string& fullPath)
{
    return guarded(FOOfflineEntryPtr(), "", [&](SqlConnection& c) {
        SqlStatement row = c.query(kSelectEntry, fullPath);
        // Only the first row is read; with none the answer is null, the same as on failure.
        return row.next() ? entryFromRow(row) : nullptr;
    });
}

void FOOfflineDB::getFOChildren(const std::string& folder, EntryList& entries)
{
    guarded(false, "", [&](SqlConnection& c) {
        // PARENT is compared as plain text, so "/a/" does not find children stored with the parent
        // "/a". Rows are appended and the list is not cleared first.
        SqlStatement rows = c.query(kSelectChildren, folder);
        while (rows.next())
            entries.push_back(entryFromRow(rows));
        return true;
    });
}

void FOOfflineDB::getFOCachedFullPathList(EntryMap& entries, ChildNames& children)
{
    guarded(false, "", [&](SqlConnection& c) {
        SqlStatement rows = c.query(kSelectEntries);
        while (rows.next()) {
            FOOfflineEntryPtr entry = entryFromRow(rows);
            // The parent and the name are read before the pointer is moved into the map on the
            // next line, because entry is null after the move.
            children.emplace(entry->parent, entry->name);
            entries.emplace(entry->fullPath, std::move(entry));
        }
        return true;
    });
}

void FOOfflineDB::FODeleteChildren(const std::string& folder)
{
    // An empty folder would match every absolute path: nothing is beneath "nothing".
    if (folder.empty()) {
        dbLog().warning("FODeleteChildren called without a folder; nothing deleted");
        return;
    }
    // For "/home/a/" this gives base "/home/a", prefix "/home/a/" and prefixEnd "/home/a0". '0' is
    // the byte after '/', so the range takes "/home/a/x" but not "/home/ab". For "/" the range is
    // ["/", "0"), which is every absolute path.
    const std::string base = withoutEndingSlash(folder);
    const std::string prefix = base == "/" ? base : base + "/";
    const std::string prefixEnd = prefix.substr(0, prefix.size() - 1) + "0";
    // The lock is held over both the delete and the vacuum, so no other operation runs between
    // them. The mutex is recursive, so guarded and vacuumAll can take it again.
    Lock lock(mutex_);
    const int deleted = guarded(0, "Exception in FODeleteChildren ", [&](SqlConnection& c) {
        // The answer is the number of rows deleted; a failure answers 0 and so never leads to a
        // vacuum.
        return c.execute(kDeleteBeneath, base, prefix, prefixEnd);
    });
    if (deleted >= kVacuumAfterRows)
        vacuumAll();
}

bool FOOfflineDB::activityAdd(const FSActivityPtr& activity)
{
    // A null activity answers false without touching the database.
    return activity && guarded(false, "", [&](SqlConnection& c) {
               return ActivityTable::jobLog().add(c, *activity);
           });
}

bool FOOfflineDB::activityCollectionGet(std::vector<FSActivityPtr>& list, const std::string& base, int mode)
{
    return guarded(false, "", [&](SqlConnection& c) {
        ActivityTable::jobLog().list(c, list, mode, [&base](const std::string& stored) {
            // Stored paths are made native before they are compared, so base has to be a native
            // path for any prefix to match.
            return relativePath(base, CloudPath::convertToNativePath(stored));
        });
        return true;
    });
}

std::string relativePath(const std::string& base, const std::string& path)
{
    // An empty base leaves every path as it is, instead of counting every path as beneath it.
    if (base.empty())
        return path;
    const std::string folder = withoutEndingSlash(base);
    if (path == folder)
        return "";
    // With base "/data/": "/data" gives "", "/data/a/b.txt" gives "a/b.txt", and "/database/x"
    // stays unchanged because the prefix is "/data/".
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.compare(0, prefix.size(), prefix) == 0)
        return path.substr(prefix.size());
    return path;
}

} // namespace Ombrix::Sync
