#include "FOOfflineDB.h"

#include "SqlException.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

#include <Poco/Logger.h>
#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

namespace {

const char* const kInsertJob =
    "INSERT INTO OFFLINEFOLDERS (LOCALLINKPATH, REMOTEPATH, SYNCTYPE, SCHEDULE, RECURSE, LASTRUN, REMOTEDELETE, "
    "SENDEMAIL) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";
const char* const kUpdateJob =
    "UPDATE OFFLINEFOLDERS SET REMOTEPATH=?2, SYNCTYPE=?3, SCHEDULE=?4, RECURSE=?5, LASTRUN=?6, REMOTEDELETE=?7, "
    "SENDEMAIL=?8 WHERE LOCALLINKPATH=?1;";
#define JOB_COLUMNS "LOCALLINKPATH, REMOTEPATH, SYNCTYPE, SCHEDULE, RECURSE, LASTRUN, REMOTEDELETE, SENDEMAIL"
const char* const kSelectJob = "SELECT " JOB_COLUMNS " FROM OFFLINEFOLDERS WHERE LOCALLINKPATH=?1;";
const char* const kSelectJobs = "SELECT " JOB_COLUMNS " FROM OFFLINEFOLDERS;";
#undef JOB_COLUMNS
const char* const kJobStats =
    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN TYPE=1 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN TYPE=1 THEN SIZE ELSE 0 END), 0) FROM OBJECT WHERE LOCALLINKPATH=?1;";

// The flag columns are TEXT and hold "0" or "1"; they are read back as numbers, so an empty or
// missing value counts as false.
std::string flagText(bool flag)
{
    return flag ? "1" : "0";
}

void bindJob(SqlStatement& statement, const FOOfflineJobData& job)
{
    statement.bindAll(job.localLinkPath, job.remotePath, job.syncType, job.schedule, flagText(job.recurse),
                      job.lastRun, flagText(job.remoteDelete), flagText(job.sendEmail));
}

FOOfflineJobDataPtr jobFromRow(const SqlStatement& row)
{
    auto job = std::make_shared<FOOfflineJobData>();
    job->localLinkPath = row.getString(0);
    job->remotePath = row.getString(1);
    job->syncType = row.getInt(2);
    job->schedule = row.getString(3);
    job->recurse = row.getBool(4);
    job->lastRun = row.getString(5);
    job->remoteDelete = row.getBool(6);
    job->sendEmail = row.getBool(7);
    return job;
}

} // namespace

bool FOOfflineDB::FOAddJobRecord(const FOOfflineJobData& job)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        SqlStatement insert = db().prepare(kInsertJob);
        bindJob(insert, job);
        return insert.execute() == 1;
    } catch (const SqlException& e) {
        log().error("Exception in FOAddJobRecord " + e.message());
        return false;
    }
}

bool FOOfflineDB::FOUpdateJobRecord(const FOOfflineJobData& job)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        SqlStatement update = db().prepare(kUpdateJob);
        bindJob(update, job);
        return update.execute() > 0;
    } catch (const SqlException& e) {
        log().error("Exception in FOUpdateJobRecord " + e.message());
        return false;
    }
}

bool FOOfflineDB::FODeleteJobRecord(const FOOfflineJobData& job)
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    try {
        // A job row gone while its entries stay would leave entries that later look-ups by
        // path still find, and a new job on the same folder would inherit them.
        SqlTransaction transaction(db());
        db().execute("DELETE FROM OFFLINEFOLDERS WHERE LOCALLINKPATH=?1;", job.localLinkPath);
        db().execute("DELETE FROM OBJECT WHERE LOCALLINKPATH=?1;", job.localLinkPath);
        transaction.commit();
    } catch (const SqlException& e) {
        log().error("Exception in FODeleteJobRecord " + e.message());
        return false;
    }
    // The delete stands whether or not the file can be compacted now.
    vacuumAll();
    return true;
}

void FOOfflineDB::FODeleteRecordsForJobRecord(const std::string& localLinkPath)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        db().execute("DELETE FROM OBJECT WHERE LOCALLINKPATH=?1;", localLinkPath);
    } catch (const SqlException& e) {
        log().error("Exception in FODeleteRecordsForJobRecord " + e.message());
    }
}

void FOOfflineDB::deleteAllJobRecords()
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    // Each table on its own: one that fails must not keep the others from being emptied.
    for (const char* sql : {"DELETE FROM OBJECT;", "DELETE FROM OFFLINEFOLDERS;", "DELETE FROM ACTIVITY;"}) {
        try {
            db().execute(sql);
        } catch (const SqlException& e) {
            log().error("Exception in deleteAllJobRecords " + e.message());
        }
    }
    vacuumAll();
}

FOOfflineJobDataPtr FOOfflineDB::getFOJobRecord(const std::string& localLinkPath)
{
    Lock lock(mutex_);
    if (!isOpen())
        return nullptr;
    try {
        SqlStatement row = db().query(kSelectJob, localLinkPath);
        if (!row.next())
            return nullptr;
        // A half-read job would run with default direction and flags: all of it or nothing.
        return jobFromRow(row);
    } catch (const SqlException& e) {
        log().error(e.message());
        return nullptr;
    }
}

void FOOfflineDB::getAllFOJobRecord(JobList& jobs)
{
    Lock lock(mutex_);
    if (!isOpen())
        return;
    try {
        SqlStatement rows = db().query(kSelectJobs);
        while (rows.next())
            jobs.push_back(jobFromRow(rows));
    } catch (const SqlException& e) {
        log().error(e.message());
    }
}

void FOOfflineDB::getFOJobRecordStats(const std::string& localLinkPath, int& files, int& folders, long& bytes)
{
    Lock lock(mutex_);
    files = 0;
    folders = 0;
    bytes = 0;
    if (!isOpen())
        return;
    try {
        SqlStatement row = db().query(kJobStats, localLinkPath);
        if (!row.next())
            return;
        const Poco::Int64 entries = row.getInt64(0);
        const Poco::Int64 fileCount = row.getInt64(1);
        files = static_cast<int>(fileCount);
        folders = static_cast<int>(entries - fileCount);
        bytes = static_cast<long>(row.getInt64(2));
    } catch (const SqlException& e) {
        log().error(e.message());
    }
}

} // namespace Ombrix::Sync
