#pragma once

#include "SqlException.h"
#include "SqliteDB.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include <string>
#include <vector>

namespace Ombrix::Misc {

// A local database whose schema carries a version in its one-row VERSION table and grows by
// upgrade steps that each add columns. The derived database describes its tables and steps; the
// set-up, the version row and the upgrades are the same for every such file.
//
// Set-up refuses a file whose version it cannot vouch for (no row, unreadable, newer) before
// anything is written to it. Each upgrade step adds only the columns still missing, fills their
// empty cells, and writes its version in the same transaction: a failed step leaves the file at
// its old version with nothing half-done.
class VersionedSqliteDB : public SqliteDB {
public:
    struct Table {
        const char* name;
        const char* create;   // the statement that creates it at the current version
    };
    struct Column {
        const char* table;
        const char* name;
        const char* type;
        const char* fill;   // value of every existing row that has none
    };
    struct Step {
        int from;   // the step brings the file from this version to the next
        std::vector<Column> columns;
        const char* failureText;   // start of the error line when the step fails
    };
    struct Schema {
        const char* name;   // the class name the version log lines carry
        int currentVersion;
        std::vector<Table> tables;   // in creation order
        std::vector<Step> steps;     // in ascending order, one per version below the current one
        const char* indexes;         // run after the upgrades; empty when there are none
    };

    // The version row; -1 when there is none or it cannot be read (logged).
    int getVersionInfo(std::string& status, std::string& notes);
    // Replaces the version row as a whole, inside the caller's transaction or one of its own.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    // Runs the steps from the stored version up; answers the version read last.
    int doVersionUpdates();

protected:
    VersionedSqliteDB(Schema schema, const std::string& loggerName);

    // Refuses unknown versions, creates the missing tables, upgrades, builds the indexes.
    bool initDB() override;

    Poco::Logger& dbLog() const { return logger_; }

    // The frame of one operation: runs body on the open connection under the mutex. With no
    // open database, or when SQLite fails (its message logged after errorPrefix), the answer
    // is failure.
    template <typename Result, typename Body>
    Result guarded(Result failure, const std::string& errorPrefix, Body&& body)
    {
        Poco::Mutex::ScopedLock lock(mutex_);
        if (!isOpen())
            return failure;
        try {
            return body(db());
        } catch (const Ombrix::Sql::SqlException& e) {
            logger_.error(errorPrefix + e.message());
            return failure;
        }
    }

private:
    bool versionSupported();
    bool createTables();
    // The version the file's shape shows: 1 plus the steps whose columns are all there already.
    int versionFromShape();
    bool runStep(const Step& step);

    Schema schema_;
    Poco::Logger& logger_;
};

} // namespace Ombrix::Misc
