#include "FOOfflineDB.h"

#include "SqlConnection.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

#include <Poco/ScopedLock.h>

namespace Ombrix::Sync {

using Lock = Poco::Mutex::ScopedLock;
using Ombrix::Sql::SqlConnection;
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
    return guarded(false, "Exception in FOAddJobRecord ", [&](SqlConnection& c) {
        SqlStatement insert = c.prepare(kInsertJob);
        bindJob(insert, job);
        return insert.execute() == 1;
    });
}

bool FOOfflineDB::FOUpdateJobRecord(const FOOfflineJobData& job)
{
    return guarded(false, "Exception in FOUpdateJobRecord ", [&](SqlConnection& c) {
        SqlStatement update = c.prepare(kUpdateJob);
        bindJob(update, job);
        return update.execute() > 0;
    });
}

bool FOOfflineDB::FODeleteJobRecord(const FOOfflineJobData& job)
{
    Lock lock(mutex_);
    const bool deleted = guarded(false, "Exception in FODeleteJobRecord ", [&](SqlConnection& c) {
        // A job row gone while its entries stay would leave entries that later look-ups by
        // path still find, and a new job on the same folder would inherit them.
        SqlTransaction transaction(c);
        c.execute("DELETE FROM OFFLINEFOLDERS WHERE LOCALLINKPATH=?1;", job.localLinkPath);
        c.execute("DELETE FROM OBJECT WHERE LOCALLINKPATH=?1;", job.localLinkPath);
        transaction.commit();
        return true;
    });
    // The delete stands whether or not the file can be compacted now.
    if (deleted)
        vacuumAll();
    return deleted;
}

void FOOfflineDB::FODeleteRecordsForJobRecord(const std::string& localLinkPath)
{
    guarded(false, "Exception in FODeleteRecordsForJobRecord ", [&](SqlConnection& c) {
        return c.execute("DELETE FROM OBJECT WHERE LOCALLINKPATH=?1;", localLinkPath) >= 0;
    });
}

bool FOOfflineDB::deleteAllJobRecords()
{
    Lock lock(mutex_);
    if (!isOpen())
        return false;
    // Each table on its own: one that fails must not keep the others from being emptied.
    bool allEmptied = true;
    for (const char* sql : {"DELETE FROM OBJECT;", "DELETE FROM OFFLINEFOLDERS;", "DELETE FROM ACTIVITY;"}) {
        allEmptied = guarded(false, "Exception in deleteAllJobRecords ",
                             [&](SqlConnection& c) { return c.execute(sql) >= 0; }) && allEmptied;
    }
    vacuumAll();
    return allEmptied;
}

FOOfflineJobDataPtr FOOfflineDB::getFOJobRecord(const std::string& localLinkPath)
{
    // A half-read job would run with a default direction and flags: all of it or nothing.
    return guarded(FOOfflineJobDataPtr(), "", [&](SqlConnection& c) {
        SqlStatement row = c.query(kSelectJob, localLinkPath);
        return row.next() ? jobFromRow(row) : nullptr;
    });
}

void FOOfflineDB::getAllFOJobRecord(JobList& jobs)
{
    guarded(false, "", [&](SqlConnection& c) {
        SqlStatement rows = c.query(kSelectJobs);
        while (rows.next())
            jobs.push_back(jobFromRow(rows));
        return true;
    });
}

void FOOfflineDB::getFOJobRecordStats(const std::string& localLinkPath, int& files, int& folders, long& bytes)
{
    files = 0;
    folders = 0;
    bytes = 0;
    guarded(false, "", [&](SqlConnection& c) {
        SqlStatement row = c.query(kJobStats, localLinkPath);
        if (!row.next())
            return false;
        const Poco::Int64 entries = row.getInt64(0);
        const Poco::Int64 fileCount = row.getInt64(1);
        files = static_cast<int>(fileCount);
        folders = static_cast<int>(entries - fileCount);
        bytes = static_cast<long>(row.getInt64(2));
        return true;
    });
}

} // namespace Ombrix::Sync
