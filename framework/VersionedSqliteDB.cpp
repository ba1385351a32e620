#include "VersionedSqliteDB.h"

#include "SqlException.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

#include <memory>
#include <utility>

namespace Ombrix::Misc {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

VersionedSqliteDB::VersionedSqliteDB(Schema schema, const std::string& loggerName)
    : schema_(std::move(schema)), logger_(Poco::Logger::get(loggerName))
{
}

bool VersionedSqliteDB::initDB()
{
    if (!versionSupported() || !createTables())
        return false;
    if (doVersionUpdates() != schema_.currentVersion)
        return false;
    if (schema_.indexes && *schema_.indexes) {
        try {
            db().executeScript(schema_.indexes);
        } catch (const SqlException& e) {
            logger_.error(e.message());
            return false;
        }
    }
    return true;
}

bool VersionedSqliteDB::versionSupported()
{
    try {
        if (!db().tableExists("VERSION"))
            return true;
    } catch (const SqlException& e) {
        logger_.error(e.message());
        return false;
    }
    std::string status;
    std::string notes;
    const int version = getVersionInfo(status, notes);
    if (version >= 1 && version <= schema_.currentVersion)
        return true;
    logger_.error(std::string(schema_.name) + "::DB Version is at " + std::to_string(version) + ", not supported");
    return false;
}

bool VersionedSqliteDB::createTables()
{
    try {
        // One transaction: a file must never be left with a VERSION table but no version row.
        SqlTransaction transaction(db());
        bool versionCreated = false;
        for (const Table& table : schema_.tables) {
            if (db().tableExists(table.name))
                continue;
            db().executeScript(table.create);
            versionCreated = versionCreated || std::string(table.name) == "VERSION";
        }
        // A new file stands at the current version. A file that lost its VERSION table may still
        // hold tables of an older shape; stamping it current would skip the steps and leave
        // every later write failing on the missing columns.
        if (versionCreated && !setVersionInfo(versionFromShape(), "OK", ""))
            return false;
        transaction.commit();
        return true;
    } catch (const SqlException& e) {
        logger_.error(e.message());
        return false;
    }
}

int VersionedSqliteDB::versionFromShape()
{
    int version = 1;
    for (const Step& step : schema_.steps) {
        if (step.from != version)
            break;
        for (const Column& column : step.columns) {
            if (!db().columnExists(column.table, column.name))
                return version;
        }
        version = step.from + 1;
    }
    return version;
}

int VersionedSqliteDB::getVersionInfo(std::string& status, std::string& notes)
{
    Lock lock(mutex_);
    if (!isOpen())
        return -1;
    try {
        SqlStatement row = db().query("SELECT * FROM VERSION;");
        if (!row.next())
            return -1;
        const int version = row.getInt("VERSIONID");
        status = row.getString("STATUS");
        notes = row.getString("NOTES");
        return version;
    } catch (const SqlException& e) {
        logger_.error(e.message());
        return -1;
    }
}

bool VersionedSqliteDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // The version row is replaced as a whole; a file without one can no longer be opened.
        std::unique_ptr<SqlTransaction> transaction;
        if (!db().inTransaction())
            transaction = std::make_unique<SqlTransaction>(db());
        db().execute("DELETE FROM VERSION;");
        db().execute("INSERT INTO VERSION (VERSIONID, STATUS, NOTES) VALUES (?1, ?2, ?3);", version, status, notes);
        if (transaction)
            transaction->commit();
        return true;
    } catch (const SqlException& e) {
        logger_.error(e.message());
        return false;
    }
}

int VersionedSqliteDB::doVersionUpdates()
{
    std::string status;
    std::string notes;
    int version = getVersionInfo(status, notes);
    logger_.information(std::string(schema_.name) + "::DB Version is at " + std::to_string(version));
    // The version row alone is no proof: a file that claims a version without the columns its
    // steps add would open and then fail every write and read for good. The steps from the
    // version its tables really have are run again; each adds only what is missing.
    int shape = version;
    try {
        shape = versionFromShape();
    } catch (const SqlException& e) {
        logger_.error(e.message());
        return -1;
    }
    if (version > 0 && shape < version) {
        logger_.warning(std::string(schema_.name) + "::DB Version " + std::to_string(version) +
                        " lacks the columns of version " + std::to_string(shape + 1) + ", adding them");
        version = shape;
    }
    // Each step runs once, in ascending order; a failed step stops the climb where it is.
    for (const Step& step : schema_.steps) {
        if (step.from != version)
            continue;
        if (!runStep(step))
            break;
        version = getVersionInfo(status, notes);
    }
    return version;
}

bool VersionedSqliteDB::runStep(const Step& step)
{
    const std::string failure = std::string(step.failureText) + " ";
    try {
        SqlTransaction transaction(db());
        // A file may already carry some of the columns (an interrupted or hand-made upgrade):
        // add only what is missing and keep every value already there. Table, column and type
        // names are this class's fixed texts; the fill value is bound.
        for (const Column& column : step.columns) {
            if (!db().columnExists(column.table, column.name))
                db().executeScript(std::string("ALTER TABLE ") + column.table + " ADD " + column.name + " " +
                                   column.type + ";");
            db().execute(std::string("UPDATE ") + column.table + " SET " + column.name + " = ?1 WHERE " +
                             column.name + " IS NULL;",
                         std::string(column.fill));
        }
        for (const Column& column : step.columns) {
            if (!db().columnExists(column.table, column.name)) {
                logger_.error(failure + "columns missing after upgrade");
                return false;
            }
        }
        if (!setVersionInfo(step.from + 1, "OK", "Updated"))
            return false;
        transaction.commit();
        return true;
    } catch (const std::exception& e) {
        logger_.error(failure + e.what());
        return false;
    }
}

} // namespace Ombrix::Misc
