/*
 * Keeps the local sync database's schema and its configuration, path-list and sync-folder tables.
 * The schema lists the tables in creation order, a step to version 2 and the OBJECT indexes.
 * initDB switches to the write-ahead log when it can, adds the microsecond file time column
 * outside the versioning, and counts the live-file totals. The configuration, path and folder
 * operations take mutex_, do nothing when the database is not open, run their SQL with bound
 * values, and log a SqlException before answering with their failure value where they have one.
 * putConfigValue, writeConfigRow and deleteFolderRows take no lock and rely on the caller holding
 * it; some public operations call others that take mutex_ again while it is held.
 */
#include "FSSyncDB.h"

#include "ActivityTable.h"

#include "SqlException.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include <algorithm>
#include <set>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

namespace {

// In creation order.
const std::vector<Ombrix::Misc::VersionedSqliteDB::Table> kTables = {
    {"OBJECT",
     "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
     "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
     "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
     "ISDELETED integer, SYNCFOLDER TEXT, LOCALPARENT TEXT, LOCALFULLPATH TEXT, FILECRC TEXT, "
     "FILEMOD TEXT);"},
    {"ACTIVITY", ActivityTable::kCreate},
    {"SYNCFOLDERS", "CREATE TABLE SYNCFOLDERS (NAME TEXT PRIMARY KEY, STATUSSET TEXT);"},
    {"CONFIG", "CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, PRIMARY KEY (KEY, NAME));"},
    {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
    {"LIMITPATHS", "CREATE TABLE LIMITPATHS (PATH TEXT PRIMARY KEY);"},
    {"EXTERNALPATHS", "CREATE TABLE EXTERNALPATHS (PATH TEXT PRIMARY KEY);"},
};

// Path look-ups, children queries and folder loads would otherwise scan the whole table; the
// indexes change no stored value.
const char* const kObjectIndexes =
    "CREATE INDEX IF NOT EXISTS OBJECT_FULLPATH_IDX ON OBJECT (FULLPATH);"
    "CREATE INDEX IF NOT EXISTS OBJECT_LOCALFULLPATH_IDX ON OBJECT (LOCALFULLPATH);"
    "CREATE INDEX IF NOT EXISTS OBJECT_SYNCFOLDER_IDX ON OBJECT (SYNCFOLDER);"
    "CREATE INDEX IF NOT EXISTS OBJECT_LOCALPARENT_IDX ON OBJECT (LOCALPARENT);";

// The schema named FSSyncDB at version 2 with the tables above; the step from version 1 adds
// FILECRC and FILEMOD as text columns of OBJECT, and the index script uses IF NOT EXISTS, so
// running it on a file that already holds the indexes changes nothing.
const Ombrix::Misc::VersionedSqliteDB::Schema kSchema = {
    "FSSyncDB",
    2,
    kTables,
    // Version 2 adds the local checksum and file time.
    {{1, {{"OBJECT", "FILECRC", "TEXT", ""}, {"OBJECT", "FILEMOD", "TEXT", ""}}, "Config DB Exception updating to version 2..."}},
    kObjectIndexes,
};

} // namespace

FSSyncDB::FSSyncDB() : TemporaryNoteDB(kSchema, "Sync") {}

FSSyncDB::~FSSyncDB() = default;

Poco::Logger& FSSyncDB::log()
{
    // Looked up once, on first use; every later call returns the same logger reference.
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}

// ---------------------------------------------------------------------------------------------
// Schema and versions

bool FSSyncDB::initDB()
{
    // A journal mode that cannot be switched is only logged and never fails initialisation; a
    // failing column addition does, and then the totals are not counted.
    useWriteAheadLog();
    if (!TemporaryNoteDB::initDB() || !addFineFileTime())
        return false;
    updateStats();
    return true;
}

// The file time to the microsecond is a column the schema's versions do not know: the file stays
// at its version, and a client that does not know the column still opens it (it names its
// columns in every statement and never writes this one).
bool FSSyncDB::addFineFileTime()
{
    try {
        // Checked first because ALTER TABLE ADD COLUMN fails on a column that already exists; rows
        // stored before the change read the empty default.
        if (!db().columnExists("OBJECT", "FILEMODFINE"))
            db().executeScript("ALTER TABLE OBJECT ADD COLUMN FILEMODFINE TEXT DEFAULT '';");
        return true;
    } catch (const SqlException& e) {
        log().error("FSSyncDB: cannot add the fine file time: " + e.message());
        return false;
    }
}

// Every transfer adds its activity row as a commit of its own, from several pool threads at
// once. With the rollback journal each commit waits for the disk (several syncs) while the
// others queue on the mutex; with the write-ahead log a commit is an append, and the disk is
// synced at checkpoints. After a crash of the program every commit is kept; after a power loss
// or a crash of the system the commits since the last checkpoint may be lost, but the file is
// never left corrupt. The mode stays in the file; its readers need nothing else. Where the file
// system cannot hold the log's shared index, the file keeps the rollback journal.
void FSSyncDB::useWriteAheadLog()
{
    try {
        std::string now;
        {
            SqlStatement mode = db().query("PRAGMA journal_mode=WAL;");
            if (mode.next())
                now = mode.getString(0);
        }
        // Any answer but "wal", including an empty one when no row came back, keeps the file's
        // mode and leaves synchronous as it was.
        if (now != "wal") {
            log().information("FSSyncDB: the database keeps the journal mode " + now);
            return;
        }
        // NORMAL is set only together with the log: there it syncs at checkpoints rather than at
        // every commit.
        db().executeScript("PRAGMA synchronous=NORMAL;");
    } catch (const SqlException& e) {
        // Not fatal: the database keeps working with its current journal.
        log().warning("FSSyncDB: cannot use the write-ahead log: " + e.message());
    }
}

void FSSyncDB::updateStats()
{
    if (!isOpen())
        return;
    // Any error leaves the previous totals in place, since nothing is assigned before a query
    // returns; if the first query succeeds and the second throws, only the size is new.
    try {
        // Only rows with ISDELETED 0, TYPE 1 and FLAGS other than 'SKIP' count; a row whose FLAGS
        // is NULL fails the comparison in SQL and is left out too.
        totalFSSize_ = db().scalarInt64(
            "SELECT SUM(size) AS SIZEDATA FROM OBJECT WHERE ISDELETED = 0 AND TYPE=1 AND FLAGS != 'SKIP';");
        totalFSFiles_ = db().scalarInt64(
            "SELECT COUNT(*) AS NUMFILES FROM OBJECT WHERE ISDELETED = 0 AND TYPE=1 AND FLAGS != 'SKIP';");
    } catch (...) {
    }
}

std::string FSSyncDB::convertToStdPath(const std::string& path)
{
    return path;
}

std::string FSSyncDB::convertToNativePath(const std::string& path)
{
    return path;
}

void FSSyncDB::convertToNativePathInPlace(std::string& /*path*/)
{
    // Stored paths use "/", as native ones do here.
}

std::string FSSyncDB::convertToLinuxPath(const std::string& path)
{
    // Every backslash becomes a slash: "a\b\c" gives "a/b/c", and slashes already there stay.
    std::string result = path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string FSSyncDB::convertToWin32Path(const std::string& path)
{
    // The reverse: "a/b/c" gives "a\b\c".
    std::string result = path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

// ---------------------------------------------------------------------------------------------
// Configuration, path lists and resets

std::string FSSyncDB::getConfigValue(const std::string& key, const std::string& name,
                                     const std::string& defaultValue)
{
    Lock lock(mutex_);
    // The default comes back when the database is closed, when no row matches and when the query
    // fails.
    if (!isOpen())
        return defaultValue;
    try {
        SqlStatement row = db().query("SELECT VALUE FROM CONFIG WHERE KEY=?1 AND NAME=?2;", key, name);
        if (row.next())
            return row.getString(0);
    } catch (const SqlException& e) {
        log().error(e.message());
    }
    return defaultValue;
}

void FSSyncDB::setConfigValue(const std::string& key, const std::string& name, const std::string& value)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        // The lock taken above covers the write, because putConfigValue takes none of its own.
        putConfigValue(key, name, value);
    } catch (const SqlException& e) {
        // The value may be a login secret: only the row's address goes to the log.
        log().error(e.message() + " (config " + key + "/" + name + ")");
    }
}

void FSSyncDB::putConfigValue(const std::string& key, const std::string& name, const std::string& value)
{
    // The look-up decides between UPDATE and INSERT because (KEY, NAME) is the primary key and a
    // plain INSERT of an existing pair would fail; check and write stay together only against
    // callers that also hold mutex_.
    if (db().query("SELECT 1 FROM CONFIG WHERE KEY=?1 AND NAME=?2;", key, name).next())
        db().execute("UPDATE CONFIG SET VALUE=?3 WHERE KEY=?1 AND NAME=?2;", key, name, value);
    else
        db().execute("INSERT INTO CONFIG (KEY, NAME, VALUE) VALUES (?1, ?2, ?3);", key, name, value);
}

void FSSyncDB::writeConfigRow(const ConfigRow& row)
{
    // An empty value removes the row instead of storing an empty text, so {"k", "n", ""} deletes
    // k/n; deleting a pair that is not there is no error.
    if (row.value.empty())
        db().execute("DELETE FROM CONFIG WHERE KEY=?1 AND NAME=?2;", row.key, row.name);
    else
        putConfigValue(row.key, row.name, row.value);
}

bool FSSyncDB::doesConfigExist(const std::string& key, const std::string& name)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // next() is true when at least one row matched.
        return db().query("SELECT 1 FROM CONFIG WHERE KEY=?1 AND NAME=?2;", key, name).next();
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::deleteConfigValue(const std::string& key, const std::string& name)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // A DELETE that matches nothing still succeeds, so a missing row also answers true.
        db().execute("DELETE FROM CONFIG WHERE KEY=?1 AND NAME=?2;", key, name);
        return true;
    } catch (const SqlException& e) {
        log().error(e.message() + " (config " + key + "/" + name + ")");
        return false;
    }
}

bool FSSyncDB::resetConfigData()
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM CONFIG;");
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::resetSyncData(bool keepConfig)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    // The totals go to zero up front, even if some deletes below fail; nothing here counts them
    // again.
    totalFSFiles_ = 0;
    totalFSSize_ = 0;
    // The log is emptied: rows held back until now go with it.
    heldActivities_.clear();
    // LIMITPATHS and VERSION are not in the list and keep their rows.
    std::vector<const char*> statements = {"DELETE FROM ACTIVITY;", "DELETE FROM OBJECT;",
                                           "DELETE FROM SYNCFOLDERS;", "DELETE FROM EXTERNALPATHS;"};
    if (!keepConfig)
        statements.push_back("DELETE FROM CONFIG;");
    // Each table on its own: one that fails must not keep the others from being emptied.
    bool allEmptied = true;
    for (const char* sql : statements) {
        try {
            db().execute(sql);
        } catch (const SqlException& e) {
            log().error(e.message());
            allEmptied = false;
        }
    }
    // True only when every statement ran; with keepConfig false, a failure on CONFIG alone makes
    // it false.
    return allEmptied;
}

bool FSSyncDB::readPathTable(const char* table, const char* sql, std::vector<std::string>& paths)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // A missing table answers false without throwing; the paths are appended to a vector that
        // is not cleared first, so a reused vector ends up with old and new entries.
        if (!db().tableExists(table))
            return false;
        SqlStatement rows = db().query(sql);
        while (rows.next())
            paths.push_back(rows.getString(0));
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::getLimitPaths(std::vector<std::string>& paths)
{
    return readPathTable("LIMITPATHS", "SELECT PATH FROM LIMITPATHS;", paths);
}

void FSSyncDB::addLimitPaths(const std::vector<std::string>& paths)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        if (!db().tableExists("LIMITPATHS"))
            return;
        SqlTransaction transaction(db());
        // PATH is the primary key, so OR IGNORE skips a path that is already stored or repeated in
        // the list instead of failing the transaction.
        SqlStatement insert = db().prepare("INSERT OR IGNORE INTO LIMITPATHS (PATH) VALUES (?1);");
        for (const std::string& path : paths) {
            // Resetting before each rebind lets one prepared statement serve every path.
            insert.reset();
            insert.bind(1, path);
            insert.execute();
        }
        // Nothing is stored unless every insert ran; an exception skips the commit.
        transaction.commit();
    } catch (const SqlException& e) {
        log().error(e.message());
    }
}

bool FSSyncDB::clearAllLimitPaths()
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM LIMITPATHS;");
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::getExternalPaths(std::vector<std::string>& paths)
{
    return readPathTable("EXTERNALPATHS", "SELECT PATH FROM EXTERNALPATHS;", paths);
}

void FSSyncDB::updateExternalPaths(const std::vector<std::string>& paths)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        if (!db().tableExists("EXTERNALPATHS"))
            return;
        SqlTransaction transaction(db());
        for (const std::string& path : paths) {
            // doesExternalPathExist takes mutex_ again while it is held here, and its query runs
            // inside the open transaction.
            if (!doesExternalPathExist(path))
                db().execute("INSERT INTO EXTERNALPATHS (PATH) VALUES (?1);", path);
        }
        std::vector<std::string> stored;
        // Read after the inserts and inside the same transaction, so the list includes them; every
        // stored path not given is then deleted, e.g. stored {a, b} and given {b, c}: c is
        // inserted and a is deleted.
        if (!getExternalPaths(stored))
            return;
        const std::set<std::string> wanted(paths.begin(), paths.end());
        for (const std::string& path : stored) {
            if (wanted.count(path) == 0)
                db().execute("DELETE FROM EXTERNALPATHS WHERE PATH=?1;", path);
        }
        transaction.commit();
    } catch (const SqlException& e) {
        log().error(e.message());
    }
}

bool FSSyncDB::doesExternalPathExist(const std::string& path)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        if (!db().tableExists("EXTERNALPATHS"))
            return false;
        return db().query("SELECT 1 FROM EXTERNALPATHS WHERE PATH=?1;", path).next();
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

void FSSyncDB::clearAllExternalPaths()
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        db().execute("DELETE FROM EXTERNALPATHS;");
    } catch (const SqlException& e) {
        log().error(e.message());
    }
}

// ---------------------------------------------------------------------------------------------
// Sync folders and status sets

bool FSSyncDB::getStatusSet(const std::string& folder, std::string& statusSet)
{
    Lock lock(mutex_);
    // Cleared before anything else, so a closed database, a missing folder and an error all leave
    // it empty; a folder with no row answers true with an empty set.
    statusSet.clear();
    if (!isOpen())
        return false;
    try {
        SqlStatement row = db().query("SELECT STATUSSET FROM SYNCFOLDERS WHERE NAME=?1;", folder);
        if (row.next())
            statusSet = row.getString(0);
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::setStatusSet(const std::string& folder, const std::string& statusSet)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // Updated when the folder has a row, otherwise inserted, because NAME is the primary key.
        if (db().query("SELECT 1 FROM SYNCFOLDERS WHERE NAME=?1;", folder).next())
            db().execute("UPDATE SYNCFOLDERS SET STATUSSET=?2 WHERE NAME=?1;", folder, statusSet);
        else
            db().execute("INSERT INTO SYNCFOLDERS (NAME, STATUSSET) VALUES (?1, ?2);", folder, statusSet);
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::setStatusSet(const std::string& folder, const std::string& statusSet,
                            const std::vector<ConfigRow>& rows)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        SqlTransaction transaction(db());
        // The single-folder overload catches its own SqlException and answers false, so that
        // failure returns here before the commit; writeConfigRow throws instead, to the catch
        // below.
        if (!setStatusSet(folder, statusSet))
            return false;
        for (const ConfigRow& row : rows)
            writeConfigRow(row);
        transaction.commit();
        return true;
    } catch (const SqlException& e) {
        log().error(e.message() + " (status set of " + folder + " and configuration, nothing saved)");
        return false;
    }
}

bool FSSyncDB::dropStatusSet(const std::string& folder)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        db().execute("DELETE FROM SYNCFOLDERS WHERE NAME=?1;", folder);
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::getSyncFolders(std::vector<std::string>& names)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        SqlStatement rows = db().query("SELECT NAME FROM SYNCFOLDERS;");
        while (rows.next())
            names.push_back(rows.getString(0));
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

bool FSSyncDB::updateSyncFolderList(const RecordList& serverFolders, FolderList& foldersToSync)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;

    std::set<std::string> serverNames;
    try {
        for (const RecordMap& record : serverFolders) {
            // Null entries are skipped and add no name, so they cannot keep a stored folder from
            // being dropped.
            if (!record)
                continue;
            const std::string name = recordValue(record, "name");
            const std::string serverSet = recordValue(record, "statusset");
            const auto skipField = record->find("skipdetect");
            // Only a "skipdetect" field equal to "1" sets the flag; a missing field counts as "0",
            // and any other value also gives false.
            const std::string skipDetect = skipField == record->end() ? "0" : skipField->second;
            const bool skip = skipDetect == "1";
            serverNames.insert(name);

            SqlStatement row = db().query("SELECT STATUSSET FROM SYNCFOLDERS WHERE NAME=?1;", name);
            // A folder with no stored row is always listed; a new server folder "Docs" becomes
            // ("Docs", skip).
            if (!row.next()) {
                foldersToSync.emplace_back(name, skip);
                continue;
            }
            const std::string stored = row.getString(0);
            // The texts are compared exactly, so any difference, an empty stored set included,
            // lists the folder.
            const bool upToDate = stored == serverSet;
            if (log().trace())
                log().trace("Check SyncStatus: " + name + " : " + serverSet + " with remote: " + stored +
                            (upToDate ? " is OK. SKIP DETECT " : " is NOT UP TO DATE. SKIP DETECT ") +
                            skipDetect);
            if (!upToDate)
                foldersToSync.emplace_back(name, skip);
        }
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }

    // Read after the loop and compared with the names the server sent; getSyncFolders takes mutex_
    // again.
    std::vector<std::string> stored;
    if (!getSyncFolders(stored))
        return false;
    bool ok = true;
    bool dropped = false;
    for (const std::string& name : stored) {
        if (serverNames.count(name) == 0) {
            dropped = true;
            // The first folder that cannot be removed stops the loop and fails the call; folders
            // removed before it stay removed.
            if (!deleteFolderRows(name)) {
                ok = false;
                break;
            }
        }
    }
    // Every round lists the folders: the totals are counted again only when rows went.
    if (dropped)
        updateStats();
    return ok;
}

bool FSSyncDB::deleteFolderRows(const std::string& syncFolder)
{
    // Records and status set go together: a folder left with its status set but without its
    // records would be taken as up to date and never fetched again.
    try {
        // Runs with mutex_ held by the caller; OBJECT rows are deleted first, and neither delete
        // takes effect before the commit.
        SqlTransaction transaction(db());
        db().execute("DELETE FROM OBJECT WHERE SYNCFOLDER=?1;", syncFolder);
        db().execute("DELETE FROM SYNCFOLDERS WHERE NAME=?1;", syncFolder);
        transaction.commit();
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

} // namespace Ombrix::Sync
