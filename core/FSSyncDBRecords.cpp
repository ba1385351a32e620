/*
 * Reads and writes sync records in FSSyncDB's OBJECT table and turns its rows into shared
 * FSSyncRecord objects. Every writer binds a record with writeRecord and every reader rebuilds one
 * with recordFromRow, both over the same 21-column order, so paths go into the table in standard
 * form and come back in native form. Public methods take mutex_ and check isOpen() before touching
 * db(). The static read helpers take a connection instead, so FSSyncDBReader can run them on a
 * connection of its own. saveDataStore writes a store's dirty records in one transaction and moves
 * the cached file totals by what each row changes, while loadDataStore fills a store from the
 * table and can be cancelled.
 */
#include "FSSyncDB.h"

#include "SqlConnection.h"
#include "SqlException.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/ScopedLock.h>

#include <algorithm>
#include <limits>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::DataSync::DataSyncRecord;
using Ombrix::DataSync::DataSyncStatusSet;
using Ombrix::DataSync::DataSyncStore;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

namespace {

// Column order shared by the writers (parameters ?1..?21) and the readers (indexes 0..20).
#define OBJECT_COLUMNS                                                                            \
    "OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "            \
    "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, "          \
    "LOCALPARENT, LOCALFULLPATH, FILECRC, FILEMOD, FILEMODFINE"

const char* const kInsertObject =
    "INSERT INTO OBJECT (" OBJECT_COLUMNS ") VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21);";
// Binds the same 21 parameters as the insert, with ?1 moved into the WHERE clause, so writeRecord
// serves both; an OBJID with no row matches nothing and execute() reports zero.
const char* const kUpdateObject =
    "UPDATE OBJECT SET TYPE=?2, NAME=?3, PARENT=?4, FULLPATH=?5, SIZE=?6, MODIFIED=?7, ATTRIBS=?8, "
    "FLAGS=?9, FRIENDLY=?10, UPDATEDVERSION=?11, UPDATEDPEER=?12, CREATEDVERSION=?13, "
    "CREATEDPEER=?14, ISDELETED=?15, SYNCFOLDER=?16, LOCALPARENT=?17, LOCALFULLPATH=?18, "
    "FILECRC=?19, FILEMOD=?20, FILEMODFINE=?21 WHERE OBJID=?1;";
const char* const kObjectExists = "SELECT 1 FROM OBJECT WHERE OBJID=?1;";
const char* const kAnyObject = "SELECT 1 FROM OBJECT LIMIT 1;";
// The same, with what the row adds to the totals of live files (see updateStats).
const char* const kObjectCounted =
    "SELECT COALESCE(ISDELETED = 0 AND TYPE = 1 AND FLAGS != 'SKIP', 0), COALESCE(SIZE, 0) FROM OBJECT WHERE OBJID=?1;";
// A path deleted and made again holds a soft-deleted row beside the live one; the live record
// is the answer, a deleted one only when there is no other.
#define LIVE_FIRST " ORDER BY COALESCE(ISDELETED, 0) != 0 LIMIT 1;"
// Example: a path deleted (ISDELETED 1) and then made again (ISDELETED 0) sorts the live row on
// key 0 before the deleted one on key 1, so LIMIT 1 takes the live row; a NULL ISDELETED counts as
// live.
const char* const kSelectByFullPath = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE FULLPATH=?1" LIVE_FIRST;
const char* const kSelectByLocalFullPath =
    "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE LOCALFULLPATH=?1" LIVE_FIRST;
#undef LIVE_FIRST
const char* const kSelectById = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE OBJID=?1;";
// The Live queries feed getFSAllChildren and getFSChildren; the Any queries further down feed
// readLocalRecords.
const char* const kSelectLiveByLocalFullPath =
    "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE ISDELETED=0 AND LOCALFULLPATH=?1;";
// Everything that begins with "<path>/": the range ["<path>/", "<path>0") holds exactly those
// texts in byte order, with no character acting as a wildcard.
const char* const kSelectLiveBelow =
    "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE ISDELETED=0 AND LOCALFULLPATH>=?1 AND LOCALFULLPATH<?2;";
const char* const kSelectLiveByLocalParent =
    "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE ISDELETED=0 AND LOCALPARENT=?1;";
// The same three look-ups with the soft-deleted rows too (a scan of part of the folder needs what
// a whole load would give it).
const char* const kSelectAnyByLocalFullPath = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE LOCALFULLPATH=?1;";
// Differs from kSelectLiveBelow only in keeping soft-deleted rows; both take ?1 = path + "/" and
// ?2 = path + "0".
const char* const kSelectAnyBelow =
    "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE LOCALFULLPATH>=?1 AND LOCALFULLPATH<?2;";
const char* const kSelectAnyByLocalParent = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE LOCALPARENT=?1;";
// Local paths with a character beyond ASCII (in characters the text is shorter than in bytes):
// only those can be held in another normal form.
const char* const kSelectWideLocalPaths =
    "SELECT LOCALFULLPATH FROM OBJECT WHERE length(LOCALFULLPATH) != length(CAST(LOCALFULLPATH AS BLOB));";
// Read from the index alone, without a look at the table's rows.
const char* const kSelectLocalParents = "SELECT DISTINCT LOCALPARENT FROM OBJECT ORDER BY LOCALPARENT;";
// Used by loadDataStore when no sync folder is named.
const char* const kSelectAll = "SELECT " OBJECT_COLUMNS " FROM OBJECT;";
const char* const kSelectFolder = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE SYNCFOLDER=?1;";
// Used per id by loadDataStore: both the folder and the OBJID must match, so an id held by another
// folder is not loaded.
const char* const kSelectFolderId = "SELECT " OBJECT_COLUMNS " FROM OBJECT WHERE SYNCFOLDER=?1 AND OBJID=?2;";

#undef OBJECT_COLUMNS

} // namespace

// Binds a record into a prepared insert or update and runs it; true only when at least one row
// changed. Path columns are stored in standard form, which recordFromRow reverses.
bool FSSyncDB::writeRecord(SqlStatement& statement, const FSSyncRecord& record)
{
    // Reset first: the statement may be a kept one still holding the previous call's bindings and
    // state.
    statement.reset();
    statement.bind(1, record.id.toString());
    statement.bind(2, record.type);
    statement.bind(3, record.name);
    statement.bind(4, convertToStdPath(record.parent));
    statement.bind(5, convertToStdPath(record.fullPath));
    statement.bind(6, record.size);
    statement.bind(7, record.modified);
    statement.bind(8, record.attribs);
    statement.bind(9, record.flags);
    statement.bind(10, record.friendlyName);
    statement.bind(11, record.updatedVersion);
    statement.bind(12, record.updatedPeer);
    statement.bind(13, record.createdVersion);
    statement.bind(14, record.createdPeer);
    // Any isDeleted other than 1 is stored as 0; for example 2 becomes 0. saveDataStore's totals
    // test the record the same way.
    statement.bind(15, record.isDeleted == 1 ? 1 : 0);
    statement.bind(16, record.syncFolderPath);
    statement.bind(17, convertToStdPath(record.localParent));
    statement.bind(18, convertToStdPath(record.localFullPath));
    statement.bind(19, record.fileCRC);
    statement.bind(20, record.fileModTime);
    statement.bind(21, record.fileModFine);
    // An update whose OBJID matches no row changes nothing, so this yields false rather than
    // throwing.
    return statement.execute() > 0;
}

// Rebuilds one record from a row in OBJECT_COLUMNS order. It throws Poco::DataFormatException on
// an unreadable OBJID; callers catch that as a Poco::Exception and log it or fail the read.
FSSyncRecordPtr FSSyncDB::recordFromRow(const SqlStatement& row)
{
    Poco::UUID id;
    const std::string idText = row.getString(0);
    if (!id.tryParse(idText))
        throw Poco::DataFormatException("OBJECT row with an unreadable OBJID", idText);
    // Stored as a number nearly always: read as one, with no text made of it.
    int type = 0;
    // Integer storage: a value outside int's range, such as 5000000000, becomes 0 rather than
    // being cut down. Text storage: "3" parses to 3, and text that is not a number gives 0.
    if (row.isInteger(1)) {
        const Poco::Int64 stored = row.getInt64(1);
        type = stored >= std::numeric_limits<int>::min() && stored <= std::numeric_limits<int>::max()
                   ? static_cast<int>(stored)
                   : 0;
    } else if (!Poco::NumberParser::tryParse(row.getString(1), type))
        type = 0;
    // Filled member by member, each text moved in: a full load makes a hundred thousand of
    // these, and a copy of every text would double its allocations.
    auto record = std::make_shared<FSSyncRecord>();
    record->id = id;
    record->updatedVersion = row.getInt64(10);
    record->updatedPeer = row.getString(11);
    record->createdVersion = row.getInt64(12);
    record->createdPeer = row.getString(13);
    // Any non-zero ISDELETED reads as 1.
    record->isDeleted = row.getInt(14) != 0 ? 1 : 0;
    record->type = type;
    record->name = row.getString(2);
    record->parent = row.getString(3);
    // The stored path is in standard form (see writeRecord) and is converted back in place, so no
    // second string is built.
    convertToNativePathInPlace(record->parent);
    record->fullPath = row.getString(4);
    convertToNativePathInPlace(record->fullPath);
    record->size = row.getInt64(5);
    record->modified = row.getInt64(6);
    record->attribs = row.getString(7);
    record->flags = row.getString(8);
    record->friendlyName = row.getString(9);
    record->syncFolderPath = row.getString(15);
    record->localParent = row.getString(16);
    convertToNativePathInPlace(record->localParent);
    record->localFullPath = row.getString(17);
    convertToNativePathInPlace(record->localFullPath);
    record->fileCRC = row.getString(18);
    record->fileModTime = row.getString(19);
    record->fileModFine = row.getString(20);
    return record;
}

// Shared by the three record writers: one statement, run under the mutex. Returns false when the
// database is closed, when no row changed (logged as noRowText followed by the id), or when the
// statement throws (logged as errorText followed by the message).
bool FSSyncDB::writeOne(const char* sql, const FSSyncRecord& record, const char* noRowText,
                        const char* errorText)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        auto statement = db().keep(sql);
        if (writeRecord(*statement, record))
            return true;
        log().error(noRowText + record.id.toString());
    } catch (const SqlException& e) {
        log().error(errorText + e.message());
    }
    return false;
}

bool FSSyncDB::FSSyncRecordAdd(const FSSyncRecord& record)
{
    return writeOne(kInsertObject, record, "Exception in FSSyncRecordAdd no row added for ",
                    "Exception in FSSyncRecordAdd ");
}

bool FSSyncDB::FSSyncRecordUpdate(const FSSyncRecord& record)
{
    return writeOne(kUpdateObject, record, "Exception in WS::WSObjectUpdate no row for ",
                    "Exception in WS::WSObjectUpdate ");
}

// A delete writes the whole record through the update statement, so the row stays in the table
// with whatever isDeleted the record holds. With skip set, nothing is written and success is
// reported.
bool FSSyncDB::FSSyncRecordDelete(const FSSyncRecord& record, bool skip)
{
    if (skip)
        return true;
    return writeOne(kUpdateObject, record, "Exception in WS::WSObjectDelete no row for ",
                    "Exception in WS::WSObjectDelete ");
}

// False both when the id has no row and when the database is closed or the query fails; the caller
// cannot tell these apart.
bool FSSyncDB::doesObjectExist(const Poco::UUID& id)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        auto row = db().keep(kObjectExists);
        row->bind(1, id.toString());
        return row->next();
    } catch (const SqlException& e) {
        log().error(e.message());
        return false;
    }
}

// True when OBJECT has no row: kAnyObject yields a row as soon as any exists.
bool FSSyncDB::holdsNoRecords()
{
    return guarded(false, "", [](Ombrix::Sql::SqlConnection& c) { return !c.keep(kAnyObject)->next(); });
}

// Returns the first row of a one-parameter look-up. It returns null when there is no row, when the
// database is closed, or when the query or the row's OBJID fails; both kinds of failure are
// logged.
FSSyncRecordPtr FSSyncDB::recordByColumn(const std::string& sql, const std::string& value)
{
    Lock lock(mutex_);
    if (!isOpen())
        return nullptr;
    try {
        // Looked up once per item of a round: the statement is prepared once.
        auto row = db().keep(sql);
        row->bind(1, value);
        if (row->next())
            return recordFromRow(*row);
    } catch (const SqlException& e) {
        log().error(e.message());
    } catch (const Poco::Exception& e) {
        log().error(e.displayText());
    }
    return nullptr;
}

FSSyncRecordPtr FSSyncDB::getFSSyncRecord(const std::string& fullPath)
{
    return recordByColumn(kSelectByFullPath, convertToStdPath(fullPath));
}

FSSyncRecordPtr FSSyncDB::getFSSyncRecordFromLocalFullPath(const std::string& localFullPath)
{
    return recordByColumn(kSelectByLocalFullPath, convertToStdPath(localFullPath));
}

FSSyncRecordPtr FSSyncDB::getFSSyncRecordById(const Poco::UUID& id)
{
    return recordByColumn(kSelectById, id.toString());
}

// Appends every row of a one-parameter query to records without clearing it first. The caller must
// hold mutex_, and exceptions propagate to it.
void FSSyncDB::appendRecords(const std::string& sql, const std::string& value,
                             std::vector<FSSyncRecordPtr>& records)
{
    auto rows = db().keep(sql);
    rows->bind(1, value);
    while (rows->next())
        records.push_back(recordFromRow(*rows));
}

// Appends the live record at localPath and every live record below it; soft-deleted rows are left
// out.
void FSSyncDB::getFSAllChildren(const std::string& localPath, std::vector<FSSyncRecordPtr>& records)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    const std::string path = convertToStdPath(localPath);
    try {
        // Each query has its own catch, so a failure on the path itself still lets the rows below
        // it be read; failures are only logged, never returned.
        appendRecords(kSelectLiveByLocalFullPath, path, records);
    } catch (const SqlException& e) {
        log().error(e.message());
    } catch (const Poco::Exception& e) {
        log().error(e.displayText());
    }
    try {
        // Example: localPath "/a/b" binds "/a/b/" and "/a/b0". Since '0' is the byte right after
        // '/', this takes "/a/b/c" and "/a/b/c/d" but not the sibling "/a/bc".
        SqlStatement rows = db().query(kSelectLiveBelow, path + "/", path + "0");
        while (rows.next())
            records.push_back(recordFromRow(rows));
    } catch (const SqlException& e) {
        log().error(e.message());
    } catch (const Poco::Exception& e) {
        log().error(e.displayText());
    }
}

// Appends the live direct children of localParent, matched on the LOCALPARENT column; deeper
// descendants are not included.
void FSSyncDB::getFSChildren(const std::string& localParent, std::vector<FSSyncRecordPtr>& records)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        appendRecords(kSelectLiveByLocalParent, convertToStdPath(localParent), records);
    } catch (const SqlException& e) {
        log().error(e.message());
    } catch (const Poco::Exception& e) {
        log().error(e.displayText());
    }
}

// Static so it can run on any connection: FSSyncDB passes db() under its mutex, and FSSyncDBReader
// passes its own connection. Soft-deleted rows are read too. Exceptions, including a
// DataFormatException from a damaged row, propagate to readLogged.
void FSSyncDB::readLocalRecords(Ombrix::Sql::SqlConnection& connection, LocalScope scope,
                                const std::string& localPath, std::vector<FSSyncRecordPtr>& records)
{
    const std::string path = convertToStdPath(localPath);
    // Children matches on LOCALPARENT; any other scope matches the row at path itself.
    auto rows = connection.keep(scope == LocalScope::Children ? kSelectAnyByLocalParent : kSelectAnyByLocalFullPath);
    rows->bind(1, path);
    while (rows->next())
        records.push_back(recordFromRow(*rows));
    // Only AtAndBelow adds the rows under path, found by the byte range from path + "/" up to path
    // + "0".
    if (scope != LocalScope::AtAndBelow)
        return;
    auto below = connection.keep(kSelectAnyBelow);
    below->bindAll(path + "/", path + "0");
    while (below->next())
        records.push_back(recordFromRow(*below));
}

// Runs read and turns any SqlException or Poco::Exception into a logged false; true only when read
// returned normally. Exceptions of other types pass through.
bool FSSyncDB::readLogged(const std::function<void()>& read)
{
    try {
        read();
        return true;
    } catch (const SqlException& e) {
        log().error(e.message());
    } catch (const Poco::Exception& e) {
        // A damaged row fails the read: a scan missing one record would take its file for new.
        log().error(e.displayText());
    }
    return false;
}

bool FSSyncDB::getLocalRecords(LocalScope scope, const std::string& localPath, std::vector<FSSyncRecordPtr>& records)
{
    Lock lock(mutex_);
    // The && skips the read when the database is closed, so false here means either a closed
    // database or a failed read.
    return isOpen() && readLogged([&] { readLocalRecords(db(), scope, localPath, records); });
}

bool FSSyncDB::getLocalParents(std::vector<std::string>& paths)
{
    Lock lock(mutex_);
    return isOpen() && readLogged([&] { readLocalParents(db(), paths); });
}

// DISTINCT with ORDER BY gives each parent once, sorted in its stored standard form. NULL parents
// are skipped and the rest are converted to native form.
void FSSyncDB::readLocalParents(Ombrix::Sql::SqlConnection& connection, std::vector<std::string>& paths)
{
    SqlStatement rows = connection.query(kSelectLocalParents);
    while (rows.next()) {
        if (!rows.isNull(0))
            paths.push_back(convertToNativePath(rows.getString(0)));
    }
}

// Calls visit with each stored local path that holds a non-ASCII character, until visit answers
// false.
bool FSSyncDB::forEachWideLocalPath(const std::function<bool(const std::string&)>& visit)
{
    Lock lock(mutex_);
    return isOpen() && readLogged([&] { readWideLocalPaths(db(), visit); });
}

// length() counts characters for text and bytes for a blob. A path holding "é" (one character, two
// UTF-8 bytes) therefore differs and is returned, while an all-ASCII path compares equal and is
// skipped.
void FSSyncDB::readWideLocalPaths(Ombrix::Sql::SqlConnection& connection,
                                  const std::function<bool(const std::string&)>& visit)
{
    auto rows = connection.keep(kSelectWideLocalPaths);
    while (rows->next()) {
        // Paths are handed over as stored, without conversion to native form.
        if (!visit(rows->getString(0)))
            break;
    }
}

// Writes every dirty record of store, the folder's status set and the config rows in one
// transaction, then clears the dirty list and sets count to the number of records written. Any
// failure returns false with the dirty list untouched and the cached totals unchanged.
bool FSSyncDB::saveDataStore(const std::string& syncFolder, DataSyncStore& store, int& count,
                             const std::vector<ConfigRow>& rows)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    Poco::Logger& logger = log();
    logger.trace("SyncServerDB saveDataStore start");
    // Names the record being written so a thrown SqlException can say where it happened; cleared
    // once the loop ends.
    std::string current;
    try {
        // All or nothing: a record that cannot be written rolls back every other one and the
        // status set, so the next save retries the same changes against an unchanged table.
        SqlTransaction transaction(db());
        // kObjectCounted tells both whether the row exists and what it added to the live totals
        // before this write.
        SqlStatement exists = db().prepare(kObjectCounted);
        SqlStatement insert = db().prepare(kInsertObject);
        SqlStatement update = db().prepare(kUpdateObject);
        // Into a table without rows (a first sync) every record is a new row: none is looked for.
        bool tableEmpty = false;
        {
            SqlStatement any = db().prepare(kAnyObject);
            // Checked once: rows inserted by this loop do not change tableEmpty, so every record
            // of a first save goes to insert.
            tableEmpty = !any.next();
        }

        int n = 0;
        // The totals move by what each written row took away and brought: a save of a few records
        // costs no count of the whole table.
        Poco::Int64 filesDelta = 0;
        // Example: a live file row of size 100 rewritten with size 150 gives -1 and -100 from the
        // old row, then +1 and +150 from the new one. The file total stays the same and the size
        // total grows by 50.
        Poco::Int64 sizeDelta = 0;
        // Written in path order: the table's three path indexes then take the rows at one end, which
        // costs less than the id order would (one transaction either way: nobody sees the order).
        auto dirtyRecords = store.getDirtyRecords();
        // Records that are not FSSyncRecord sort after every FSSyncRecord; once the loop reaches
        // one, the save ends with false before commit().
        std::sort(dirtyRecords.begin(), dirtyRecords.end(), [](const auto& a, const auto& b) {
            const auto* ra = dynamic_cast<const FSSyncRecord*>(a.get());
            const auto* rb = dynamic_cast<const FSSyncRecord*>(b.get());
            return ra && rb ? ra->fullPath < rb->fullPath : ra != nullptr;
        });
        for (const auto& dirty : dirtyRecords) {
            const auto record = std::dynamic_pointer_cast<FSSyncRecord>(dirty);
            if (!record) {
                logger.error("Exception in DataStoreSave a changed record is not a sync record, nothing saved");
                return false;
            }
            current = record->fullPath;
            bool found = false;
            // With an empty table, found stays false and the look-up is skipped.
            if (!tableEmpty) {
                exists.reset();
                exists.bind(1, record->id.toString());
                found = exists.next();
                // Column 0 is 1 only for a live, non-skipped file row, so only such a row's old
                // size leaves the totals.
                if (found && exists.getInt64(0) != 0) {
                    --filesDelta;
                    sizeDelta -= exists.getInt64(1);
                }
                exists.reset();
            }
            // As the row is written: ISDELETED 0 unless deleted, FLAGS as the record's text.
            if (record->isDeleted != 1 && record->type == 1 && record->flags != "SKIP") {
                // The new state is added back with the same test the SQL applies to a stored row,
                // matching how writeRecord stores isDeleted.
                ++filesDelta;
                sizeDelta += record->size;
            }

            bool written = false;
            // An id that is not found is inserted and a found one is updated; a deleted record
            // also goes through update, which keeps its row.
            if (!found) {
                if (logger.trace())
                    logger.trace("FSSyncDB Add: " + record->fullPath);
                written = writeRecord(insert, *record);
            } else {
                if (logger.trace())
                    logger.trace((record->isDeleted == 1 ? "FSSyncDB Delete: " : "FSSyncDB Update: ") +
                                 record->fullPath);
                written = writeRecord(update, *record);
            }
            // Leaves before commit() with the store's dirty list and the totals untouched.
            if (!written) {
                logger.error("Exception in DataStoreSave no row written for " + record->fullPath +
                             ", nothing saved");
                return false;
            }
            // Traces at the first record and at each thousandth after it, since n counts from 0
            // and grows after the check.
            if (n % 1000 == 0 && logger.trace())
                logger.trace("FSSyncDB Completed Processing: " + std::to_string(n));
            ++n;
        }
        current.clear();

        // A failed status-set write also ends the save before commit().
        if (!setStatusSet(syncFolder, store.getSyncStatusSet().toString())) {
            logger.error("Exception in DataStoreSave status set not stored for " + syncFolder +
                         ", nothing saved");
            return false;
        }
        for (const ConfigRow& row : rows)
            writeConfigRow(row);
        logger.trace("FSSyncDB Begin DB Commit ");
        transaction.commit();

        // The store and the totals change only after commit() returns.
        store.clearDirtyRecords();
        count = n;
        totalFSFiles_ += filesDelta;
        totalFSSize_ += sizeDelta;
        logger.trace("FSSyncDB saveDataStore DONE OK with " + std::to_string(n));
        return true;
    } catch (const SqlException& e) {
        // Adds the path being written when the failure came from inside the loop.
        logger.error("Exception in DataStoreSave " + e.message() +
                     (current.empty() ? std::string() : " at " + current) + ", nothing saved");
        return false;
    }
}

bool FSSyncDB::getDataStore(const std::string& syncFolder, const std::string& localPeer,
                            DataSyncStore& store, const volatile bool& cancel)
{
    // The flag is polled through a lambda so both overloads share loadDataStore.
    return loadDataStore(syncFolder, localPeer, store, [&cancel] { return cancel; });
}

bool FSSyncDB::getDataStore(const std::string& syncFolder, const std::string& localPeer,
                            DataSyncStore& store, const std::atomic<bool>& cancel)
{
    return loadDataStore(syncFolder, localPeer, store, [&cancel] { return cancel.load(); });
}

// Loads only the listed ids of syncFolder; an id with no row there is passed over without error.
bool FSSyncDB::getDataStoreRecords(const std::string& syncFolder, const std::string& localPeer,
                                   const std::vector<Poco::UUID>& ids, DataSyncStore& store,
                                   const std::atomic<bool>& cancel)
{
    return loadDataStore(syncFolder, localPeer, store, [&cancel] { return cancel.load(); }, &ids);
}

// Sets store's name, status set and local peer, then inserts the records read from the table.
// Returns true only when every row was read. A cancel or a failed read gives false, but records
// inserted before it stay in the store.
bool FSSyncDB::loadDataStore(const std::string& syncFolder, const std::string& localPeer,
                             DataSyncStore& store, const std::function<bool()>& cancelled,
                             const std::vector<Poco::UUID>* onlyIds)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    std::string statusText;
    // With an empty syncFolder no status set is read, the store's set is built from empty text,
    // and every row of the table is loaded.
    if (!syncFolder.empty() && !getStatusSet(syncFolder, statusText))
        return false;
    store.name = "FSDATASTORE";
    store.statusSet = DataSyncStatusSet(statusText);
    store.localPeer = localPeer;
    // A damaged row fails the whole load: a store missing one record would have the scan take
    // that file for new.
    bool whole = false;
    const bool read = readLogged([&] {
        if (onlyIds) {
            for (const Poco::UUID& id : *onlyIds) {
                // Cancel is checked before each record. Returning from the lambda leaves whole
                // false, so even when readLogged answers true the result is false.
                if (cancelled())
                    return;
                auto row = db().keep(kSelectFolderId);
                row->bindAll(syncFolder, id.toString());
                if (row->next())
                    store.insert(recordFromRow(*row));
            }
            whole = true;
            return;
        }
        SqlStatement rows = syncFolder.empty() ? db().query(kSelectAll) : db().query(kSelectFolder, syncFolder);
        while (rows.next()) {
            if (cancelled())
                return;
            store.insert(recordFromRow(rows));
        }
        whole = true;
    });
    return read && whole;
}

// Deletes the folder's rows, then recounts the totals with updateStats even when the delete
// failed.
bool FSSyncDB::deleteDataStore(const std::string& syncFolder, DataSyncStore&)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    const bool ok = deleteFolderRows(syncFolder);
    updateStats();
    return ok;
}

} // namespace Ombrix::Sync
