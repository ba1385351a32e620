/*
 * Sets out the offline database's schema at version 4 (four tables, three steps that add columns,
 * and two indexes) and hands it to the base class, which creates, upgrades and indexes the file;
 * compacting the file is the one operation added here.
 */
#include "FOOfflineDB.h"

#include "ActivityTable.h"
#include "SqlConnection.h"

namespace Ombrix::Sync {

using Ombrix::Misc::VersionedSqliteDB;

namespace {

// A file at version 1 runs all three steps in order: REMOTEDELETE and SENDEMAIL reach
// OFFLINEFOLDERS with "0" in existing rows, then FILECRC and FILEMOD reach OBJECT.
const VersionedSqliteDB::Schema kSchema = {
    "FOOfflineDB",
    4,
    {
        {"OBJECT",
         "CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, SIZE INTEGER, "
         "MODIFIED INTEGER, LOCALLINKPATH TEXT, FILECRC TEXT, FILEMOD TEXT);"},
        {"OFFLINEFOLDERS",
         "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT, SYNCTYPE INTEGER, "
         "SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT, REMOTEDELETE TEXT, SENDEMAIL TEXT);"},
        {"ACTIVITY", ActivityTable::kCreate},
        {"VERSION", "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);"},
    },
    {
        {1, {{"OFFLINEFOLDERS", "REMOTEDELETE", "TEXT", "0"}}, "OfflineDB Exception updating to version 2..."},
        {2, {{"OFFLINEFOLDERS", "SENDEMAIL", "TEXT", "0"}}, "OfflineDB Exception updating to version 3..."},
        {3, {{"OBJECT", "FILECRC", "TEXT", ""}, {"OBJECT", "FILEMOD", "TEXT", ""}},
         "OfflineDB Exception updating to version 4..."},
    },
    // Children look-ups and per-job counts and deletes would otherwise scan every entry of
    // every job; the indexes change no stored value.
    "CREATE INDEX IF NOT EXISTS OBJECT_PARENT_IDX ON OBJECT (PARENT);"
    "CREATE INDEX IF NOT EXISTS OBJECT_LOCALLINKPATH_IDX ON OBJECT (LOCALLINKPATH);",
};

} // namespace

FOOfflineDB::FOOfflineDB() : TemporaryNoteDB(kSchema, "Sync") {}

FOOfflineDB::~FOOfflineDB() = default;

bool FOOfflineDB::vacuumAll()
{
    return guarded(false, "vacuumAll : ", [](Ombrix::Sql::SqlConnection& c) {
        // The answer is false when the database is not open or the statement throws, with the
        // SQLite message logged after "vacuumAll : ".
        c.executeScript("VACUUM;");
        return true;
    });
}

} // namespace Ombrix::Sync
