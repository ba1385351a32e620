/*
 * Checks the job table of the offline database: FOOfflineJobData defaults, storing, reading,
 * updating and listing jobs, per-job statistics over the entry table, deleting a job with its
 * entries, emptying every table, and the compaction that follows a job delete. jobRow reads stored
 * values straight from the file, so tests can check storage forms as well as round trips. Failures
 * are provoked with a trigger that aborts deletes on OBJECT or with a read left open on the
 * connection. Each failure is expected to log one line that starts with the failing call's name.
 */
#include "OfflineDbTestSupport.h"

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineJobData;
using Ombrix::Sync::FSActivity;

namespace {

class FOOfflineJobs : public OfflineDbFixture {
protected:
    // The key is bound as a parameter, so quotes in it cannot change the query. NULL columns come
    // back as "<null>", and typeof(SYNCTYPE) gives the storage class of the direction. Columns 5,
    // 7 and 8 are RECURSE, REMOTEDELETE and SENDEMAIL.
    std::vector<std::vector<std::string>> jobRow(const std::string& local)
    {
        RawDb raw(path());
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw.handle(),
                           "SELECT LOCALLINKPATH, REMOTEPATH, SYNCTYPE, typeof(SYNCTYPE), SCHEDULE, RECURSE, LASTRUN, "
                           "REMOTEDELETE, SENDEMAIL FROM OFFLINEFOLDERS WHERE LOCALLINKPATH=?1;",
                           -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, local.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::vector<std::string>> out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = sqlite3_column_text(stmt, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // Compares all eight fields of the job.
    void expectSame(const FOOfflineJobData& want, const Ombrix::Sync::FOOfflineJobDataPtr& got)
    {
        ASSERT_TRUE(got);
        EXPECT_EQ(want.localLinkPath, got->localLinkPath);
        EXPECT_EQ(want.remotePath, got->remotePath);
        EXPECT_EQ(want.syncType, got->syncType);
        EXPECT_EQ(want.recurse, got->recurse);
        EXPECT_EQ(want.schedule, got->schedule);
        EXPECT_EQ(want.lastRun, got->lastRun);
        EXPECT_EQ(want.remoteDelete, got->remoteDelete);
        EXPECT_EQ(want.sendEmail, got->sendEmail);
    }
};

} // namespace

TEST(FOOfflineJobData, NewRecordHasEmptyTextsAndFlagsOff)
{
    const FOOfflineJobData job;
    EXPECT_EQ("", job.localLinkPath);
    EXPECT_EQ("", job.remotePath);
    EXPECT_EQ("", job.schedule);
    EXPECT_EQ("", job.lastRun);
    EXPECT_FALSE(job.remoteDelete);
    EXPECT_FALSE(job.sendEmail);
}

// Every field goes in and comes back exactly, texts with quotes and other awkward characters
// included; flags are stored as the texts "0" and "1" and the direction as a number.
TEST_F(FOOfflineJobs, RecordsRoundTripExactly)
{
    struct Case {
        const char* name;
        FOOfflineJobData job;
        const char* flags;   // RECURSE, REMOTEDELETE, SENDEMAIL as stored
    };
    // Starts from makeJob and sets the remaining fields, so each case fits on one line.
    auto job = [](const char* local, const char* remote, int type, bool recurse, bool remoteDelete, bool sendEmail,
                  const char* schedule, const char* lastRun) {
        FOOfflineJobData j = makeJob(local, remote, type);
        j.recurse = recurse;
        j.remoteDelete = remoteDelete;
        j.sendEmail = sendEmail;
        j.schedule = schedule;
        j.lastRun = lastRun;
        return j;
    };
    // Each flags string lists RECURSE, REMOTEDELETE and SENDEMAIL in that order. For example, the
    // plain backup, with recurse on, remote delete off and email on, is stored as "101".
    const Case cases[] = {
        {"plain backup", job("/home/u/docs", "/bob/docs", 1, true, false, true, "30m", ""), "101"},
        {"quotes", job("/home/u/it's", "/bob/Bob's \"files\"", 2, false, true, false, "manual",
                       "2024-05-06 07:08:09"), "010"},
        {"sql-looking text", job("/home/u/x'); DROP TABLE OBJECT;--", "/bob/%_*", 0, true, true, true, "realtime", ""),
         "111"},
        {"unicode", job("/home/u/Stra\xc3\x9f" "e", "/bob/\xe6\x97\xa5", 0, false, false, false, "24h", ""), "000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db->FOAddJobRecord(c.job));
        const auto row = jobRow(c.job.localLinkPath);
        ASSERT_EQ(1u, row.size());
        EXPECT_EQ(c.job.remotePath, row[0][1]);
        EXPECT_EQ(std::to_string(c.job.syncType), row[0][2]);
        EXPECT_EQ("integer", row[0][3]);
        EXPECT_EQ(std::string(c.flags), row[0][5] + row[0][7] + row[0][8]);
        expectSame(c.job, db->getFOJobRecord(c.job.localLinkPath));

        FOOfflineJobData changed = c.job;
        changed.remotePath += "'again";
        // (type + 1) % 3 keeps the direction within 0..2 while always changing it. Every flag
        // flips, and the remote path gains a quote.
        changed.syncType = (c.job.syncType + 1) % 3;
        changed.recurse = !c.job.recurse;
        changed.remoteDelete = !c.job.remoteDelete;
        changed.sendEmail = !c.job.sendEmail;
        changed.schedule = "8h";
        changed.lastRun = "2030-01-01 00:00:00";
        EXPECT_TRUE(db->FOUpdateJobRecord(changed));
        expectSame(changed, db->getFOJobRecord(c.job.localLinkPath));
    }
    // Both tables still exist, which shows the SQL-looking key was stored as text and not run.
    EXPECT_EQ(2, count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('OBJECT','OFFLINEFOLDERS')"));
    Ombrix::Sync::FOOfflineDB::JobList all;
    db->getAllFOJobRecord(all);
    ASSERT_EQ(4u, all.size());
    // All four jobs are listed, and the first two come back in the order they were added.
    EXPECT_EQ("/home/u/docs", all[0]->localLinkPath);
    EXPECT_EQ("/home/u/it's", all[1]->localLinkPath);
}

TEST_F(FOOfflineJobs, DuplicateAddAndMissingUpdateChangeNothing)
{
    const FOOfflineJobData original = makeJob("/home/u/docs", "/bob/docs", 1);
    ASSERT_TRUE(db->FOAddJobRecord(original));
    {
        LogCapture log;
        // The same local path with another remote path and type is refused and logged, and the
        // stored original is left as it was.
        EXPECT_FALSE(db->FOAddJobRecord(makeJob("/home/u/docs", "/bob/other", 2)));
        ASSERT_EQ(1u, log.errors().size());
        EXPECT_EQ(0u, log.errors()[0].rfind("Exception in FOAddJobRecord ", 0));
    }
    expectSame(original, db->getFOJobRecord("/home/u/docs"));

    // An update of an unknown job reports false and adds no row.
    EXPECT_FALSE(db->FOUpdateJobRecord(makeJob("/home/u/missing")));
    EXPECT_FALSE(db->getFOJobRecord("/home/u/missing"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM OFFLINEFOLDERS"));
    // Keys are exact: no prefix or case folding.
    EXPECT_FALSE(db->getFOJobRecord("/home/u/doc"));
    EXPECT_FALSE(db->getFOJobRecord("/home/u/DOCS"));
}

// Flags are read as numbers: empty text or NULL (rows of files written elsewhere) reads false,
// any non-zero number true.
TEST_F(FOOfflineJobs, StoredFlagFormsReadAsNumbers)
{
    RawDb raw(path());
    // In jobRow's column order, row "/a" has an empty direction, empty flags and a NULL last run.
    // Row "/b" has RECURSE '2', REMOTEDELETE '1' and SENDEMAIL 'x', which read as true, true and
    // false.
    raw.exec("INSERT INTO OFFLINEFOLDERS VALUES ('/a', '/r', '', 'manual', '', NULL, '', NULL);");
    raw.exec("INSERT INTO OFFLINEFOLDERS VALUES ('/b', '/r', 2, 'manual', '2', '', '1', 'x');");
    const auto a = db->getFOJobRecord("/a");
    ASSERT_TRUE(a);
    // An empty direction reads as 0, and a NULL last run reads as an empty text.
    EXPECT_EQ(0, a->syncType);
    EXPECT_FALSE(a->recurse);
    EXPECT_FALSE(a->remoteDelete);
    EXPECT_FALSE(a->sendEmail);
    EXPECT_EQ("", a->lastRun);
    const auto b = db->getFOJobRecord("/b");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->recurse);
    EXPECT_TRUE(b->remoteDelete);
    EXPECT_FALSE(b->sendEmail);
}

TEST_F(FOOfflineJobs, StatsCountFilesFoldersAndBytesOfOneJob)
{
    int files = -1, folders = -1;
    long bytes = -1;
    // With no entries stored, the outputs preset to -1 are all set to 0.
    db->getFOJobRecordStats("/j", files, folders, bytes);
    EXPECT_EQ(0, files);
    EXPECT_EQ(0, folders);
    EXPECT_EQ(0, bytes);

    // These four entries use makeEntry's default link path and are counted under "/j". The "/k"
    // and "/j2" entries set theirs explicitly.
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a.txt", 1, 10)));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/b.txt", 1, 20)));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/sub", 0, 4096)));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/unset", -1, 7)));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/k/big.bin", 1, 5000000000LL, "/k")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j2/c.txt", 1, 1, "/j2")));
    db->getFOJobRecordStats("/j", files, folders, bytes);
    // Only type 1 counts as a file, while the type 0 and type -1 entries both count as folders.
    // Bytes sum only the files, 10 + 20 = 30, leaving out 4096 and 7.
    EXPECT_EQ(2, files);
    EXPECT_EQ(2, folders);
    EXPECT_EQ(30, bytes);
    db->getFOJobRecordStats("/k", files, folders, bytes);
    EXPECT_EQ(1, files);
    // A single file of five billion bytes checks that the total is not cut to 32 bits.
    EXPECT_EQ(5000000000LL, bytes);
}

TEST_F(FOOfflineJobs, DeletingAJobTakesItsEntriesAndNothingElse)
{
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j")));
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j2")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a", 1, 1, "/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/b", 1, 1, "/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j2/a", 1, 1, "/j2")));
    ASSERT_TRUE(db->activityAdd(std::make_shared<FSActivity>(2, FSActivity::UPLOAD, "up", "/j/a", "pc")));

    // Deleting "/j" removes its row and every entry whose LOCALLINKPATH is "/j". The "/j2" job,
    // its entry and the activity row remain.
    EXPECT_TRUE(db->FODeleteJobRecord(makeJob("/j")));
    EXPECT_FALSE(db->getFOJobRecord("/j"));
    EXPECT_FALSE(db->getFORecord("/j/a"));
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM OBJECT WHERE LOCALLINKPATH='/j'"));
    EXPECT_TRUE(db->getFOJobRecord("/j2"));
    EXPECT_TRUE(db->getFORecord("/j2/a"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM ACTIVITY"));

    // Entries only: the job stays.
    db->FODeleteRecordsForJobRecord("/j2");
    EXPECT_TRUE(db->getFOJobRecord("/j2"));
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM OBJECT"));
}

// The job row and its entries go together: when the entries cannot be deleted, the job stays
// too, so no entry is left behind for a job that no longer exists.
TEST_F(FOOfflineJobs, FailedJobDeleteLeavesJobAndEntries)
{
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a", 1, 1, "/j")));
    RawDb(path()).exec("CREATE TRIGGER keep BEFORE DELETE ON OBJECT BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    LogCapture log;
    EXPECT_FALSE(db->FODeleteJobRecord(makeJob("/j")));
    ASSERT_EQ(1u, log.errors().size());
    EXPECT_EQ(0u, log.errors()[0].rfind("Exception in FODeleteJobRecord ", 0));
    EXPECT_TRUE(db->getFOJobRecord("/j"));
    EXPECT_TRUE(db->getFORecord("/j/a"));
}

TEST_F(FOOfflineJobs, DeleteAllEmptiesJobsEntriesAndActivitiesButKeepsTheVersion)
{
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a")));
    ASSERT_TRUE(db->activityAdd(std::make_shared<FSActivity>(2, FSActivity::ERROR, "bad", "/j/a", "pc")));
    // Empties OBJECT, OFFLINEFOLDERS and ACTIVITY, while the VERSION row with id 4 must remain.
    db->deleteAllJobRecords();
    EXPECT_EQ(0, count("SELECT (SELECT COUNT(*) FROM OBJECT) + (SELECT COUNT(*) FROM OFFLINEFOLDERS) + "
                       "(SELECT COUNT(*) FROM ACTIVITY)"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM VERSION WHERE VERSIONID=4"));

    // One table that cannot be emptied does not keep the others.
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a")));
    // With OBJECT blocked, the one logged error comes from deleteAllJobRecords and OBJECT keeps
    // its row, yet OFFLINEFOLDERS is still emptied. Each table is therefore deleted on its own.
    RawDb(path()).exec("CREATE TRIGGER keep BEFORE DELETE ON OBJECT BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    LogCapture log;
    db->deleteAllJobRecords();
    ASSERT_EQ(1u, log.errors().size());
    EXPECT_EQ(0u, log.errors()[0].rfind("Exception in deleteAllJobRecords ", 0));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM OBJECT"));
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM OFFLINEFOLDERS"));
}

// A compaction that SQLite refuses is logged; the delete before it stands and reports success.
TEST_F(FOOfflineJobs, RefusedCompactionIsLoggedAndTheDeleteStands)
{
    ASSERT_TRUE(db->FOAddJobRecord(makeJob("/j")));
    ASSERT_TRUE(db->FOAddRecord(makeEntry("/j/a", 1, 1, "/j")));
    ASSERT_TRUE(db->activityAdd(std::make_shared<FSActivity>(2, FSActivity::UPLOAD, "up", "/j/a", "pc")));
    // A read still in progress on the connection: SQLite cannot compact under it.
    auto reading = db->db().query("SELECT ITEMID FROM ACTIVITY;");
    ASSERT_TRUE(reading.next());
    LogCapture log;
    EXPECT_TRUE(db->FODeleteJobRecord(makeJob("/j")));
    ASSERT_EQ(1u, log.errors().size());
    EXPECT_EQ(0u, log.errors()[0].rfind("vacuumAll : ", 0)) << log.errors()[0];
    EXPECT_FALSE(db->getFOJobRecord("/j"));
    EXPECT_FALSE(db->getFORecord("/j/a"));
    // Called directly while the read is open, vacuumAll returns false. Once replacing the cursor
    // ends that read, it succeeds.
    EXPECT_FALSE(db->vacuumAll());
    reading = db->db().query("SELECT 1;");
    EXPECT_TRUE(db->vacuumAll());
}

TEST(FOOfflineJobsClosed, ClosedDatabaseAnswersWithFailureValues)
{
    // The database is never opened, so each call must fail or leave its list empty, and the
    // statistics must zero outputs preset to 5. The two void deletes are made to show that they
    // return.
    Ombrix::Sync::FOOfflineDB db;
    EXPECT_FALSE(db.FOAddJobRecord(makeJob("/j")));
    EXPECT_FALSE(db.FOUpdateJobRecord(makeJob("/j")));
    EXPECT_FALSE(db.FODeleteJobRecord(makeJob("/j")));
    EXPECT_FALSE(db.getFOJobRecord("/j"));
    Ombrix::Sync::FOOfflineDB::JobList jobs;
    db.getAllFOJobRecord(jobs);
    EXPECT_TRUE(jobs.empty());
    int files = 5, folders = 5;
    long bytes = 5;
    db.getFOJobRecordStats("/j", files, folders, bytes);
    EXPECT_EQ(0, files + folders + bytes);
    db.FODeleteRecordsForJobRecord("/j");
    db.deleteAllJobRecords();
}
