#pragma once

#include "FSActivity.h"
#include "FSSyncRecord.h"
#include "RecordMap.h"
#include "TemporaryNoteDB.h"

#include "DataSyncStore.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Poco {
class Logger;
}

namespace Ombrix::Sql {
class SqlConnection;
class SqlStatement;
}

namespace Ombrix::Sync {

// The local sync database "syncclient.db": one OBJECT row per synchronised file or folder
// (soft-deleted rows included), the sync folders with their status sets, the configuration
// table, the selective-sync and external path lists, the activity log, the schema version and
// the cached totals of the live files, and the notes of the hidden names made in the sync folder
// (TemporaryNoteDB; a reset keeps them, as their files stay).
//
// Every operation holds the base's recursive mutex for its whole run, binds every value it hands
// to SQL, logs SQL errors on the logger "Sync" and answers with its failure value; with no open
// database it does nothing and answers the same way.
class FSSyncDB : public TemporaryNoteDB {
public:
    using FolderList = std::vector<std::pair<std::string, bool>>;

    FSSyncDB();
    ~FSSyncDB() override;

    // Cached totals of the live files: counted when the database opens and when whole folders go;
    // a save moves them by what the rows it wrote took away and brought. (The schema version
    // operations come with the base.)
    void updateStats();
    Poco::Int64 getTotalFSFiles() const { return totalFSFiles_.load(); }
    Poco::Int64 getTotalFSSize() const { return totalFSSize_.load(); }

    // The stored and the native path forms are the same on this platform.
    static std::string convertToStdPath(const std::string& path);
    static std::string convertToNativePath(const std::string& path);
    // The same, in place: a full load converts every path of every record.
    static void convertToNativePathInPlace(std::string& path);
    static std::string convertToLinuxPath(const std::string& path);
    static std::string convertToWin32Path(const std::string& path);

    // A configuration row written together with other rows: an empty value removes it.
    struct ConfigRow {
        std::string key;
        std::string name;
        std::string value;
    };

    // Configuration rows by (key, name). Values hold login secrets: they are never logged.
    std::string getConfigValue(const std::string& key, const std::string& name,
                               const std::string& defaultValue);
    void setConfigValue(const std::string& key, const std::string& name, const std::string& value);
    bool doesConfigExist(const std::string& key, const std::string& name);
    // Removes the row; true when it is gone afterwards (also when there was none).
    bool deleteConfigValue(const std::string& key, const std::string& name);
    // False when the table could not be emptied (the error is logged).
    bool resetConfigData();
    // Empties the activity log, the records, the sync folders and the external paths (and, unless
    // keepConfig, the configuration); the limit paths and the version stay. False when any of
    // them could not be emptied; the others are emptied all the same.
    bool resetSyncData(bool keepConfig);

    // Selective-sync folders.
    bool getLimitPaths(std::vector<std::string>& paths);
    // Stores every distinct path of the list that is not stored yet, all or nothing.
    void addLimitPaths(const std::vector<std::string>& paths);
    // False when the table could not be emptied (the error is logged).
    bool clearAllLimitPaths();

    // Server folders of the real-time folder jobs.
    bool getExternalPaths(std::vector<std::string>& paths);
    // Afterwards the table holds exactly the given paths.
    void updateExternalPaths(const std::vector<std::string>& paths);
    bool doesExternalPathExist(const std::string& path);
    void clearAllExternalPaths();

    // Activity log.
    bool activityAdd(const FSActivityPtr& activity);
    // While held, the rows added are kept in memory and written, in the order they came, in one
    // transaction when the last hold is released (a step that adds a row per file then costs one
    // commit, not one per file). False when they could not be written (logged).
    void holdActivities();
    bool releaseActivities();
    // mode -1: everything but the error types; -2: the error types; else that one type.
    // Appends up to 500 entries, newest first.
    bool activityCollectionGet(std::vector<FSActivityPtr>& list, int mode);
    bool activityDelete(int id);
    bool activityDeleteAll();
    bool activityDeleteAllErrors(FSActivity::Type type);
    // The entries of that type about path itself, and the names right in it or everything below it.
    enum class ActivityReach { Path, Entries, Below };
    bool activityDeleteErrorsAt(FSActivity::Type type, const std::string& path, ActivityReach reach);
    // The log as an XML document, newest first: `count` entries (below 1: all) from `start`,
    // with the total of the entries that `source` selects (-1: all; else the entries of that
    // type). Every text is escaped. "<activities></activities>" with no database or on an error.
    std::string activityCollectionGetXML(int source, int start, int count);
    // The same for the entries of one level (-1: all), with the time since each entry in place
    // of its date, ending at the first entry older than seven whole days.
    std::string activityCollectionGetXMLByLevel(int level, int start, int count);

    // Sync folders and their status sets.
    bool getStatusSet(const std::string& folder, std::string& statusSet);
    bool setStatusSet(const std::string& folder, const std::string& statusSet);
    // The status set and the configuration rows in one transaction: all of them or none.
    bool setStatusSet(const std::string& folder, const std::string& statusSet, const std::vector<ConfigRow>& rows);
    bool dropStatusSet(const std::string& folder);
    bool getSyncFolders(std::vector<std::string>& names);
    // Lists the server folders whose status set differs from the stored one (or that have none)
    // and drops the stored folders, with all their records, that the server no longer lists.
    bool updateSyncFolderList(const RecordList& serverFolders, FolderList& foldersToSync);

    // Single records.
    bool FSSyncRecordAdd(const FSSyncRecord& record);
    bool FSSyncRecordUpdate(const FSSyncRecord& record);
    bool FSSyncRecordDelete(const FSSyncRecord& record, bool skip);
    bool doesObjectExist(const Poco::UUID& id);
    // No record at all is stored (a first sync): false when that is not certain.
    bool holdsNoRecords();
    FSSyncRecordPtr getFSSyncRecord(const std::string& fullPath);
    FSSyncRecordPtr getFSSyncRecordFromLocalFullPath(const std::string& localFullPath);
    FSSyncRecordPtr getFSSyncRecordById(const Poco::UUID& id);
    // The live record of the path, then every live record below it.
    void getFSAllChildren(const std::string& localPath, std::vector<FSSyncRecordPtr>& records);
    void getFSChildren(const std::string& localParent, std::vector<FSSyncRecordPtr>& records);

    // Records of every sync folder by local path, soft-deleted ones too: those of the path itself,
    // of the path and everything below it, or those whose local parent it is. False (after a log
    // line) when the table or one of the rows cannot be read; records may have been appended then.
    enum class LocalScope { At, AtAndBelow, Children };
    bool getLocalRecords(LocalScope scope, const std::string& localPath, std::vector<FSSyncRecordPtr>& records);
    // The same on a connection of the caller's own to this file (see FSSyncDBReader); throws
    // SqlException or Poco::Exception where getLocalRecords answers false.
    static void readLocalRecords(Ombrix::Sql::SqlConnection& connection, LocalScope scope,
                                 const std::string& localPath, std::vector<FSSyncRecordPtr>& records);
    // Runs a read of records; false, after a log line, when the table or a row cannot be read.
    static bool readLogged(const std::function<void()>& read);
    // Every local parent of a record (the folders that hold records), in byte order. False when
    // the table cannot be read.
    bool getLocalParents(std::vector<std::string>& paths);
    // The same on a connection of the caller's own; throws SqlException where that answers false.
    static void readLocalParents(Ombrix::Sql::SqlConnection& connection, std::vector<std::string>& paths);
    // Hands every stored local path that holds a character beyond ASCII to visit, until it answers
    // false. False when the table cannot be read.
    bool forEachWideLocalPath(const std::function<bool(const std::string&)>& visit);
    // The same on a connection of the caller's own; throws SqlException where that answers false.
    static void readWideLocalPaths(Ombrix::Sql::SqlConnection& connection,
                                   const std::function<bool(const std::string&)>& visit);

    // A whole sync folder between the table and a data store. The save writes every changed
    // record, the folder's status set and the configuration rows given in one transaction: all
    // of it or none of it.
    bool saveDataStore(const std::string& syncFolder, Ombrix::DataSync::DataSyncStore& store, int& count,
                       const std::vector<ConfigRow>& rows = {});
    bool getDataStore(const std::string& syncFolder, const std::string& localPeer,
                      Ombrix::DataSync::DataSyncStore& store, const volatile bool& cancel);
    bool getDataStore(const std::string& syncFolder, const std::string& localPeer,
                      Ombrix::DataSync::DataSyncStore& store, const std::atomic<bool>& cancel);
    bool deleteDataStore(const std::string& syncFolder, Ombrix::DataSync::DataSyncStore& store);
    // The same store with only the records of the given ids in it (those the sync folder holds),
    // and the folder's status set: all that merging a delta of a few records needs, without
    // reading the rest of a large folder. A row among them that cannot be read fails it.
    bool getDataStoreRecords(const std::string& syncFolder, const std::string& localPeer,
                             const std::vector<Poco::UUID>& ids, Ombrix::DataSync::DataSyncStore& store,
                             const std::atomic<bool>& cancel);

protected:
    bool initDB() override;

private:
    static Poco::Logger& log();
    void useWriteAheadLog();
    bool addFineFileTime();
    bool writeRecord(Ombrix::Sql::SqlStatement& statement, const FSSyncRecord& record);
    // Both throw SqlException; the caller holds the mutex (and a transaction, for several).
    void putConfigValue(const std::string& key, const std::string& name, const std::string& value);
    void writeConfigRow(const ConfigRow& row);
    // One record written on its own; sql is one of this class's fixed statements.
    bool writeOne(const char* sql, const FSSyncRecord& record, const char* noRowText, const char* errorText);
    static FSSyncRecordPtr recordFromRow(const Ombrix::Sql::SqlStatement& row);
    FSSyncRecordPtr recordByColumn(const std::string& sql, const std::string& value);
    void appendRecords(const std::string& sql, const std::string& value,
                       std::vector<FSSyncRecordPtr>& records);
    bool loadDataStore(const std::string& syncFolder, const std::string& localPeer,
                       Ombrix::DataSync::DataSyncStore& store, const std::function<bool()>& cancelled,
                       const std::vector<Poco::UUID>* onlyIds = nullptr);
    bool deleteFolderRows(const std::string& syncFolder);
    // table and sql are fixed texts of this class, never data.
    bool readPathTable(const char* table, const char* sql, std::vector<std::string>& paths);

    // Writes the rows kept while held, in one transaction; the caller holds the mutex.
    bool writeHeldActivities();
    // Activity rows kept while held (under the mutex).
    int activityHolds_ = 0;
    std::vector<FSActivityPtr> heldActivities_;

    // Written under the mutex, read by the status line without it.
    std::atomic<Poco::Int64> totalFSSize_{0};
    std::atomic<Poco::Int64> totalFSFiles_{0};
};

} // namespace Ombrix::Sync
