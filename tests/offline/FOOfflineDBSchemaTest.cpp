#include "OfflineDbTestSupport.h"

#include "Exception.h"

using namespace OfflineTest;
using Ombrix::Sync::FOOfflineDB;

namespace {

const char* const kVersionTable = "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);";
const char* const kActivityTable =
    "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL INTEGER, TYPE INTEGER, "
    "MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);";

// The tables of a file at the given shape (1 to 4), each holding rows, without a VERSION table.
void makeTables(RawDb& raw, int shape)
{
    std::string jobs = "CREATE TABLE OFFLINEFOLDERS (LOCALLINKPATH TEXT PRIMARY KEY, REMOTEPATH TEXT, "
                       "SYNCTYPE INTEGER, SCHEDULE TEXT, RECURSE TEXT, LASTRUN TEXT";
    std::string jobColumns = "LOCALLINKPATH, REMOTEPATH, SYNCTYPE, SCHEDULE, RECURSE, LASTRUN";
    std::string flags;
    if (shape >= 2) {
        jobs += ", REMOTEDELETE TEXT";
        jobColumns += ", REMOTEDELETE";
        flags += ", '1'";
    }
    if (shape >= 3) {
        jobs += ", SENDEMAIL TEXT";
        jobColumns += ", SENDEMAIL";
        flags += ", '1'";
    }
    std::string entries = "CREATE TABLE OBJECT (FULLPATH TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
                          "SIZE INTEGER, MODIFIED INTEGER, LOCALLINKPATH TEXT";
    std::string entryColumns = "FULLPATH, TYPE, NAME, PARENT, SIZE, MODIFIED, LOCALLINKPATH";
    std::string checks;
    if (shape >= 4) {
        entries += ", FILECRC TEXT, FILEMOD TEXT";
        entryColumns += ", FILECRC, FILEMOD";
        checks = ", 'crc', '2024-01-01 00:00:00'";
    }
    raw.exec(entries + ");");
    raw.exec(jobs + ");");
    raw.exec(kActivityTable);
    raw.exec("INSERT INTO OFFLINEFOLDERS (" + jobColumns +
             ") VALUES ('/home/u/docs', '/bob/docs', '1', '1h', '1', '2024-01-02 03:04:05'" + flags + ");");
    raw.exec("INSERT INTO OFFLINEFOLDERS (" + jobColumns + ") VALUES ('/home/u/it''s', '/bob/q', '2', 'manual', '0', ''" +
             flags + ");");
    raw.exec("INSERT INTO OBJECT (" + entryColumns +
             ") VALUES ('/home/u/docs/a.txt', '1', 'a.txt', '/home/u/docs', '12', '99', '/home/u/docs'" + checks + ");");
    raw.exec("INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES "
             "('2024-01-01 00:00:00', 2, 1, 'down', '/home/u/docs/a.txt', 'pc');");
}

void makeFile(const std::string& path, int version)
{
    RawDb raw(path);
    makeTables(raw, version);
    raw.exec(kVersionTable);
    raw.exec("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');");
}

std::vector<std::string> versionRow(RawDb& raw)
{
    const auto rows = raw.rows("SELECT VERSIONID, STATUS, NOTES FROM VERSION;");
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{"rows:" + std::to_string(rows.size())};
}

long long columns(RawDb& raw, const std::string& table)
{
    return raw.count("SELECT COUNT(*) FROM pragma_table_info('" + table + "')");
}

// Everything a refused open must leave alone.
std::string snapshot(const std::string& path)
{
    RawDb raw(path);
    std::string all = raw.text("SELECT group_concat(type || name || sql, '|') FROM sqlite_master WHERE type='table';");
    if (raw.count("SELECT COUNT(*) FROM sqlite_master WHERE name='VERSION'") > 0)
        all += raw.text("SELECT group_concat(quote(VERSIONID) || quote(STATUS) || quote(NOTES)) FROM VERSION;");
    for (const char* table : {"OFFLINEFOLDERS", "OBJECT", "ACTIVITY"})
        if (raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + table + "'") > 0)
            all += std::to_string(raw.count(std::string("SELECT COUNT(*) FROM ") + table));
    return all;
}

} // namespace

TEST(FOOfflineDBSchema, FreshFileGetsEveryTableAtVersionFour)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "offline.db";
    LogCapture log;
    {
        FOOfflineDB db;
        db.openDB(path, "");
        std::string status, notes;
        EXPECT_EQ(4, db.getVersionInfo(status, notes));
        EXPECT_EQ("OK", status);
        EXPECT_EQ("", notes);
        db.closeDB();
        // Opening again creates nothing and keeps the one version row.
        db.openDB(path, "");
    }
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at 4"));
    RawDb raw(path);
    EXPECT_EQ(9, columns(raw, "OBJECT"));
    EXPECT_EQ(8, columns(raw, "OFFLINEFOLDERS"));
    EXPECT_EQ(7, columns(raw, "ACTIVITY"));
    EXPECT_EQ((std::vector<std::string>{"4", "OK", ""}), versionRow(raw));
    // Children look-ups and per-job work are indexed.
    for (const char* column : {"PARENT", "LOCALLINKPATH"})
        EXPECT_EQ(1, raw.count(std::string("SELECT COUNT(*) FROM sqlite_master m, pragma_index_info(m.name) i "
                                           "WHERE m.type='index' AND m.tbl_name='OBJECT' AND i.name='") +
                               column + "'"))
            << column;
}

// Files of every older version reach version 4 in one opening; their rows survive with the values
// they had, and each added column is filled in the rows that had none.
TEST(FOOfflineDBSchema, OlderFilesAreUpgradedKeepingTheirRows)
{
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE("version " + std::to_string(version));
        TestSupport::TempDir dir;
        const std::string path = dir / "offline.db";
        makeFile(path, version);
        LogCapture log;
        FOOfflineDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
        EXPECT_TRUE(log.errors().empty());
        EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at " + std::to_string(version)));

        RawDb raw(path);
        EXPECT_EQ((std::vector<std::string>{"4", "OK", "Updated"}), versionRow(raw));
        EXPECT_EQ(9, columns(raw, "OBJECT"));
        EXPECT_EQ(8, columns(raw, "OFFLINEFOLDERS"));
        EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM ACTIVITY"));

        // Version 2 files held REMOTEDELETE "1" and keep it; SENDEMAIL arrives only with 3.
        const std::string remoteDelete = version >= 2 ? "1" : "0";
        const std::string sendEmail = version >= 3 ? "1" : "0";
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"/home/u/docs", remoteDelete, sendEmail},
                                                         {"/home/u/it's", remoteDelete, sendEmail}}),
                  raw.rows("SELECT LOCALLINKPATH, REMOTEDELETE, SENDEMAIL FROM OFFLINEFOLDERS ORDER BY rowid;"));
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"", ""}}), raw.rows("SELECT FILECRC, FILEMOD FROM OBJECT;"));

        const auto job = db.getFOJobRecord("/home/u/docs");
        ASSERT_TRUE(job);
        EXPECT_EQ("/bob/docs", job->remotePath);
        EXPECT_EQ(1, job->syncType);
        EXPECT_TRUE(job->recurse);
        EXPECT_EQ("2024-01-02 03:04:05", job->lastRun);
        EXPECT_EQ(version >= 2, job->remoteDelete);
        EXPECT_EQ(version >= 3, job->sendEmail);
        const auto entry = db.getFORecord("/home/u/docs/a.txt");
        ASSERT_TRUE(entry);
        EXPECT_EQ(12, entry->size);
        EXPECT_EQ(99, entry->modified);
    }
}

// A file at version 3 whose entries already carry FILECRC and FILEMOD (an interrupted upgrade):
// the step adds nothing twice, keeps the values and still reaches version 4.
TEST(FOOfflineDBSchema, VersionThreeWithTheNewColumnsAlreadyThereKeepsTheirValues)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "offline.db";
    {
        RawDb raw(path);
        makeTables(raw, 4);
        raw.exec("INSERT INTO OBJECT (FULLPATH, TYPE, FILECRC) VALUES ('/home/u/docs/b.txt', 1, NULL);");
        raw.exec(kVersionTable);
        raw.exec("INSERT INTO VERSION VALUES (3, 'OK', '');");
    }
    LogCapture log;
    FOOfflineDB db;
    ASSERT_NO_THROW(db.openDB(path, ""));
    EXPECT_TRUE(log.errors().empty());
    RawDb raw(path);
    EXPECT_EQ((std::vector<std::string>{"4", "OK", "Updated"}), versionRow(raw));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"crc", "2024-01-01 00:00:00"}, {"", ""}}),
              raw.rows("SELECT FILECRC, FILEMOD FROM OBJECT ORDER BY FULLPATH;"));
}

TEST(FOOfflineDBSchema, VersionFourFileIsOnlyRead)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "offline.db";
    makeFile(path, 4);
    const std::string before = snapshot(path);
    LogCapture log;
    {
        FOOfflineDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
    }
    EXPECT_TRUE(log.contains("FOOfflineDB::DB Version is at 4"));
    // The indexes and the notes of the runs' hidden names are the additions; the version stays.
    RawDb raw(path);
    EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='TEMPNOTES'"));
    raw.exec("DROP TABLE TEMPNOTES;");
    EXPECT_EQ(before, snapshot(path));
    EXPECT_EQ((std::vector<std::string>{"4", "OK", ""}), versionRow(raw));
    EXPECT_EQ(2, raw.count("SELECT COUNT(*) FROM OFFLINEFOLDERS"));
    EXPECT_EQ("crc", raw.text("SELECT FILECRC FROM OBJECT;"));
}

// Notes of the runs' hidden names written by an older client: the file opens at its version, the
// notes stay, and the columns of the file's identity are added, empty.
TEST(FOOfflineDBSchema, OlderNotesGetTheIdentityColumnsAndTheVersionStays)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "offline.db";
    makeFile(path, 4);
    {
        RawDb raw(path);
        raw.exec("CREATE TABLE TEMPNOTES (PATH TEXT PRIMARY KEY, DEVICE INTEGER, INODE INTEGER, BIRTH INTEGER, "
                 "ORIGIN TEXT);");
        raw.exec("INSERT INTO TEMPNOTES VALUES ('/job/.a.1.part', 1, 2, 0, '');");
    }
    {
        FOOfflineDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
        std::vector<FOOfflineDB::Note> notes;
        ASSERT_TRUE(db.readTemporaryNotes("/job", notes));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].inode, 2u);
        EXPECT_EQ(notes[0].changed, 0);
    }
    RawDb raw(path);
    EXPECT_EQ((std::vector<std::string>{"4", "OK", ""}), versionRow(raw));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"/job/.a.1.part", "2", "<null>", "<null>", "<null>"}}),
              raw.rows("SELECT PATH, INODE, SIZE, MODIFIED, CHANGED FROM TEMPNOTES;"));
}

// A file that lost its VERSION table is judged by the shape of its tables: old-shape tables are
// upgraded, never stamped current over missing columns.
TEST(FOOfflineDBSchema, LostVersionTableIsJudgedByTheTablesShape)
{
    struct Case {
        int shape;
        const char* notes;
    };
    for (const Case& c : {Case{1, "Updated"}, Case{3, "Updated"}, Case{4, ""}}) {
        SCOPED_TRACE("shape " + std::to_string(c.shape));
        TestSupport::TempDir dir;
        const std::string path = dir / "offline.db";
        {
            RawDb raw(path);
            makeTables(raw, c.shape);
        }
        FOOfflineDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
        RawDb raw(path);
        EXPECT_EQ((std::vector<std::string>{"4", "OK", c.notes}), versionRow(raw));
        EXPECT_EQ(9, columns(raw, "OBJECT"));
        EXPECT_EQ(8, columns(raw, "OFFLINEFOLDERS"));
        EXPECT_EQ(2, raw.count("SELECT COUNT(*) FROM OFFLINEFOLDERS"));

        Ombrix::Sync::FOOfflineJobData job = makeJob("/home/u/new");
        job.sendEmail = true;
        EXPECT_TRUE(db.FOAddJobRecord(job));
        EXPECT_TRUE(db.FOAddRecord(makeEntry("/home/u/new/x", 1, 3, "/home/u/new")));
    }
}

// A file whose version cannot be vouched for is refused before anything is written to it.
TEST(FOOfflineDBSchema, UnknownVersionIsRefusedAndTheFileLeftAsItWas)
{
    struct Case {
        const char* name;
        const char* versionRows;
        bool dropActivity;   // a newer file may lack tables this version would create
    };
    const Case cases[] = {
        {"no version row", "", false},
        {"newer version", "INSERT INTO VERSION VALUES (5, 'OK', 'future');", true},
        {"version zero", "INSERT INTO VERSION VALUES (0, 'OK', '');", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "offline.db";
        {
            RawDb raw(path);
            makeTables(raw, 4);
            if (c.dropActivity)
                raw.exec("DROP TABLE ACTIVITY;");
            raw.exec(kVersionTable);
            raw.exec(c.versionRows);
        }
        const std::string before = snapshot(path);
        LogCapture log;
        FOOfflineDB db;
        EXPECT_THROW(db.openDB(path, ""), Ombrix::Exception);
        EXPECT_FALSE(db.isOpen());
        EXPECT_FALSE(log.errors().empty());
        // Refused, not crashed: every operation answers with its failure value.
        EXPECT_FALSE(db.getFOJobRecord("/home/u/docs"));
        EXPECT_FALSE(db.FOAddRecord(makeEntry("/home/u/docs/z")));
        EXPECT_EQ(before, snapshot(path));
        EXPECT_EQ(0, RawDb(path).count("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql IS NOT NULL"));
    }
}

// A step that cannot complete leaves the file at its old version with nothing half-done, and the
// database is not opened over a schema it cannot use.
TEST(FOOfflineDBSchema, FailedStepKeepsTheOldVersion)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "offline.db";
    {
        RawDb raw(path);
        makeTables(raw, 1);
        raw.exec(kVersionTable);
        raw.exec("INSERT INTO VERSION VALUES (1, 'OK', '');");
        // The job table is a view here: no column can be added to it.
        raw.exec("ALTER TABLE OFFLINEFOLDERS RENAME TO JOBS;");
        raw.exec("CREATE VIEW OFFLINEFOLDERS AS SELECT * FROM JOBS;");
    }
    const std::string before = snapshot(path);
    LogCapture log;
    FOOfflineDB db;
    EXPECT_THROW(db.openDB(path, ""), Ombrix::Exception);
    bool stepLogged = false;
    for (const auto& line : log.errors())
        stepLogged = stepLogged || line.rfind("OfflineDB Exception updating to version 2... ", 0) == 0;
    EXPECT_TRUE(stepLogged);
    // The missing tables (the notes of the runs' hidden names) are made before the steps run; an
    // empty table is no half-done step.
    RawDb raw(path);
    raw.exec("DROP TABLE TEMPNOTES;");
    EXPECT_EQ(before, snapshot(path));
    EXPECT_EQ((std::vector<std::string>{"1", "OK", ""}), versionRow(raw));
}

TEST(FOOfflineDBSchema, VersionRowIsReplacedAsAWhole)
{
    TestSupport::TempDir dir;
    FOOfflineDB db;
    std::string status = "untouched", notes = "untouched";
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_FALSE(db.setVersionInfo(4, "OK", ""));
    EXPECT_FALSE(db.vacuumAll());

    db.openDB(dir / "offline.db", "");
    EXPECT_TRUE(db.setVersionInfo(4, "OK", "it's noted"));
    EXPECT_EQ(4, db.getVersionInfo(status, notes));
    EXPECT_EQ("it's noted", notes);
    EXPECT_EQ(1, RawDb(dir / "offline.db").count("SELECT COUNT(*) FROM VERSION"));
    EXPECT_EQ(4, db.doVersionUpdates());
    EXPECT_TRUE(db.vacuumAll());
}
