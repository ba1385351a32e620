#include "DbTestSupport.h"

#include "Exception.h"
#include "TemporaryNotes.h"

#include <Poco/File.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace DbTest;
using Ombrix::Sync::FSSyncDB;

namespace {

const char* const kV1Object =
    "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, FULLPATH TEXT, "
    "SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, UPDATEDVERSION integer, "
    "UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, ISDELETED integer, SYNCFOLDER TEXT, "
    "LOCALPARENT TEXT, LOCALFULLPATH TEXT";
const char* const kV1Row =
    "INSERT INTO OBJECT (OBJID, TYPE, NAME, PARENT, FULLPATH, SIZE, MODIFIED, ATTRIBS, FLAGS, FRIENDLY, "
    "UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, CREATEDPEER, ISDELETED, SYNCFOLDER, LOCALPARENT, "
    "LOCALFULLPATH) VALUES ('6f9619ff-8b86-d011-b42d-00c04fc964ff', 1, 'a.txt', '/bob/docs', "
    "'/bob/docs/a.txt', 12, 5, '', '', 'pc', 4, 'srv', 2, 'srv', 0, '/bob', 'My Files/docs', "
    "'My Files/docs/a.txt');";
const char* const kVersionTable =
    "CREATE TABLE VERSION (VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT);";

// A file of the first OBJECT shape plus extraColumns, with one row, presetValues run on it, and
// a VERSION row claiming version.
void makeOldFile(const std::string& path, const std::string& extraColumns, const std::string& presetValues,
                 int version)
{
    RawDb raw(path);
    raw.exec(std::string(kV1Object) + extraColumns + ");");
    raw.exec(kV1Row);
    if (!presetValues.empty())
        raw.exec(presetValues);
    raw.exec(kVersionTable);
    raw.exec("INSERT INTO VERSION VALUES (" + std::to_string(version) + ", 'OK', '');");
}

std::vector<std::string> versionRow(RawDb& raw)
{
    const auto rows = raw.rows("SELECT VERSIONID, STATUS, NOTES FROM VERSION;");
    return rows.size() == 1 ? rows[0] : std::vector<std::string>{"rows:" + std::to_string(rows.size())};
}

} // namespace

TEST(FSSyncDBSchema, FreshFileGetsEveryTableAtVersionTwo)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    LogCapture log;
    {
        FSSyncDB db;
        db.openDB(path, "");
        EXPECT_EQ(0, db.getTotalFSFiles());
        EXPECT_EQ(0, db.getTotalFSSize());
        std::string status, notes;
        EXPECT_EQ(2, db.getVersionInfo(status, notes));
        db.closeDB();
        // Opening again creates nothing and keeps the one version row.
        db.openDB(path, "");
    }
    RawDb raw(path);
    for (const char* table : {"OBJECT", "ACTIVITY", "SYNCFOLDERS", "CONFIG", "VERSION", "LIMITPATHS", "EXTERNALPATHS"})
        EXPECT_EQ(1, raw.count(std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='") +
                               table + "'"))
            << table;
    // The fine file time is a column of its own beside the version-2 ones; the version stays.
    EXPECT_EQ(21, raw.count("SELECT COUNT(*) FROM pragma_table_info('OBJECT')"));
    EXPECT_EQ((std::vector<std::string>{"2", "OK", ""}), versionRow(raw));
    EXPECT_TRUE(log.contains("FSSyncDB::DB Version is at 2"));
    // The path look-ups and folder loads are indexed.
    for (const char* column : {"FULLPATH", "LOCALFULLPATH", "SYNCFOLDER"})
        EXPECT_EQ(1, raw.count(std::string("SELECT COUNT(*) FROM sqlite_master m, pragma_index_info(m.name) i "
                                           "WHERE m.type='index' AND m.tbl_name='OBJECT' AND i.name='") +
                               column + "'"))
            << column;
}

// A version-1 file gains both columns whichever of them it already had, keeps its rows and
// their values, and only then claims version 2.
TEST(FSSyncDBSchema, VersionOneFileIsUpgraded)
{
    struct Case {
        const char* name;
        const char* extraColumns;
        const char* presetValues;
    };
    const Case cases[] = {
        {"neither column", "", ""},
        {"FILECRC present", ", FILECRC TEXT", "UPDATE OBJECT SET FILECRC='kept-crc';"},
        {"FILEMOD present", ", FILEMOD TEXT", "UPDATE OBJECT SET FILEMOD='2020-01-01 00:00:00';"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "syncclient.db";
        makeOldFile(path, c.extraColumns, c.presetValues, 1);
        FSSyncDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));

        RawDb raw(path);
        EXPECT_EQ((std::vector<std::string>{"2", "OK", "Updated"}), versionRow(raw));
        const auto row = raw.rows("SELECT NAME, FILECRC, FILEMOD FROM OBJECT;");
        ASSERT_EQ(1u, row.size());
        EXPECT_EQ("a.txt", row[0][0]);
        EXPECT_EQ(std::string(c.name) == "FILECRC present" ? "kept-crc" : "", row[0][1]);
        EXPECT_EQ(std::string(c.name) == "FILEMOD present" ? "2020-01-01 00:00:00" : "", row[0][2]);

        const auto record = db.getFSSyncRecord("/bob/docs/a.txt");
        ASSERT_TRUE(record);
        EXPECT_EQ(12, record->size);
        EXPECT_EQ("My Files/docs/a.txt", record->localFullPath);
        EXPECT_EQ(1, db.getTotalFSFiles());
    }
}

// The version row is not trusted on its own: a file marked 2 that lacks one or both columns is
// mended on open (else every save and load would fail for good), keeping rows and values.
TEST(FSSyncDBSchema, VersionTwoFileMissingAColumnGetsItOnOpen)
{
    struct Case {
        const char* name;
        const char* extraColumns;
    };
    const Case cases[] = {{"neither column", ""}, {"FILECRC only", ", FILECRC TEXT"}, {"FILEMOD only", ", FILEMOD TEXT"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "syncclient.db";
        makeOldFile(path, c.extraColumns, "", 2);
        FSSyncDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
        {
            RawDb raw(path);
            EXPECT_EQ(2, raw.count("SELECT COUNT(*) FROM pragma_table_info('OBJECT') WHERE name IN ('FILECRC', "
                                   "'FILEMOD')"));
            EXPECT_EQ("2", versionRow(raw)[0]);
        }
        // Loads and saves work again.
        const auto old = db.getFSSyncRecord("/bob/docs/a.txt");
        ASSERT_TRUE(old);
        EXPECT_EQ(12, old->size);
        const auto record = makeRecord("/bob", "My Files/new.txt");
        record->fileModTime = "2021-01-01 00:00:00";
        Ombrix::DataSync::DataSyncStore store;
        store.addNewRecord(record);
        int count = 0;
        EXPECT_TRUE(db.saveDataStore("/bob", store, count));
        const auto back = db.getFSSyncRecord(record->fullPath);
        ASSERT_TRUE(back);
        EXPECT_EQ("2021-01-01 00:00:00", back->fileModTime);
    }
}

// The notes of the hidden names made in the sync folder live in a table of their own, made where an
// existing file lacks it; the file keeps its version, so an older client still opens it.
TEST(FSSyncDBSchema, ExistingFileGetsTheNotesOfTemporaryNamesAndKeepsItsVersion)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    makeOldFile(path, ", FILECRC TEXT, FILEMOD TEXT", "", 2);
    {
        FSSyncDB db;
        ASSERT_NO_THROW(db.openDB(path, ""));
        FSSyncDB::Note note;
        note.path = "/sync/My Files/.a.1.part";
        note.device = 0xFFFFFFFF00000001ull; // every bit survives SQLite's signed integers
        note.inode = 77;
        note.birth = 1700000000123456789;
        ASSERT_TRUE(db.saveTemporaryNote(note));
        FSSyncDB::Note aside;
        aside.path = "/sync/My Files/.b.1.part";
        aside.origin = "/sync/My Files/b";
        ASSERT_TRUE(db.saveTemporaryNote(aside));
        FSSyncDB::Note outside;
        outside.path = "/sync2/.c.1.part";
        ASSERT_TRUE(db.saveTemporaryNote(outside));

        std::vector<FSSyncDB::Note> notes;
        ASSERT_TRUE(db.readTemporaryNotes("/sync", notes));
        ASSERT_EQ(notes.size(), 2u) << "only the notes below the folder asked for";
        EXPECT_EQ(notes[0].path, note.path);
        EXPECT_EQ(notes[0].device, note.device);
        EXPECT_EQ(notes[0].inode, 77u);
        EXPECT_EQ(notes[0].birth, note.birth);
        EXPECT_EQ(notes[1].origin, "/sync/My Files/b");
        ASSERT_TRUE(db.dropTemporaryNote(note.path));
    }
    FSSyncDB db;
    ASSERT_NO_THROW(db.openDB(path, ""));
    std::string status, notesText;
    EXPECT_EQ(2, db.getVersionInfo(status, notesText));
    std::vector<FSSyncDB::Note> notes;
    ASSERT_TRUE(db.readTemporaryNotes("/sync", notes));
    ASSERT_EQ(notes.size(), 1u) << "kept across a restart";
    EXPECT_EQ(notes[0].path, "/sync/My Files/.b.1.part");
    const auto record = db.getFSSyncRecord("/bob/docs/a.txt");
    ASSERT_TRUE(record);
    EXPECT_EQ(12, record->size);
}

// A file whose notes of temporary names were written by an older client gets the columns of the
// file's identity where they are missing, keeping its version and its notes. Such a note proves
// nothing without a birth time: the file at its name stays, even with the noted inode number.
TEST(FSSyncDBSchema, OlderNotesGetTheIdentityColumnsAndProveNothingWithoutABirthTime)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    const std::string folder = dir / "sync";
    const std::string name = folder + "/.report.odt.4242.part";
    Poco::File(folder).createDirectories();
    TestSupport::writeFile(name, "the user's report");
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    makeOldFile(path, ", FILECRC TEXT, FILEMOD TEXT", "", 2);
    {
        RawDb raw(path);
        raw.exec("CREATE TABLE TEMPNOTES (PATH TEXT PRIMARY KEY, DEVICE INTEGER, INODE INTEGER, BIRTH INTEGER, "
                 "ORIGIN TEXT);");
        // What an older client wrote on a file system without birth times, for the inode number
        // that the user's file holds now.
        raw.exec("INSERT INTO TEMPNOTES VALUES ('" + name + "', " +
                 std::to_string((static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev)) + ", " +
                 std::to_string(st.st_ino) + ", 0, '');");
    }
    FSSyncDB db;
    ASSERT_NO_THROW(db.openDB(path, ""));
    std::string status, text;
    EXPECT_EQ(2, db.getVersionInfo(status, text));
    std::vector<FSSyncDB::Note> notes;
    ASSERT_TRUE(db.readTemporaryNotes(folder, notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(notes[0].changed, 0) << "an older note's identity is not taken";

    {
        const auto attached = Ombrix::Sync::TemporaryNotes::attach(folder, db);
    }
    EXPECT_EQ(TestSupport::readFile(name), "the user's report");
    notes.clear();
    ASSERT_TRUE(db.readTemporaryNotes(folder, notes));
    EXPECT_TRUE(notes.empty()) << "the note that proves nothing is dropped";

    FSSyncDB::Note note;
    note.path = folder + "/.a.1.part";
    note.inode = 7;
    note.size = 12;
    note.modified = 1700000000123456789;
    note.changed = 1700000001123456789;
    ASSERT_TRUE(db.saveTemporaryNote(note));
    ASSERT_TRUE(db.readTemporaryNotes(folder, notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].size, 12);
    EXPECT_EQ(notes[0].modified, note.modified);
    EXPECT_EQ(notes[0].changed, note.changed);
}

// The configuration table holds the stored login: the file (and SQLite's journal beside it,
// which takes the file's permissions) is for its owner only, whatever the umask.
TEST(FSSyncDBSchema, DatabaseFileIsForItsOwnerOnly)
{
    TestSupport::TempDir dir;
    const mode_t oldMask = ::umask(0002);
    {
        FSSyncDB db;
        db.openDB(dir / "syncclient.db", "");
        db.setConfigValue("config", "password", "pw");
        db.closeDB();
    }
    struct stat st {};
    ASSERT_EQ(0, ::stat((dir / "syncclient.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A file that others could read is narrowed to its owner when opened.
    ASSERT_EQ(0, ::chmod((dir / "syncclient.db").c_str(), 0644));
    {
        FSSyncDB db;
        db.openDB(dir / "syncclient.db", "");
        EXPECT_EQ("pw", db.getConfigValue("config", "password", ""));
    }
    ASSERT_EQ(0, ::stat((dir / "syncclient.db").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ::umask(oldMask);
}

// Commits are appends to the write-ahead log beside the file: it holds the newest rows (secrets
// too) until a checkpoint, so it is the owner's alone like the file; another connection reads
// them while the worker holds the database open; closing folds the log back into the file.
TEST(FSSyncDBSchema, WritesGoThroughAWriteAheadLogForTheOwnerOnly)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    const mode_t oldMask = ::umask(0002);
    FSSyncDB db;
    db.openDB(path, "");
    ASSERT_TRUE(db.activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 2, "a.txt (1 KB)", "My Files/a.txt", "pc")));
    db.setConfigValue("config", "password", "pw");
    ::umask(oldMask);

    RawDb reader(path);
    EXPECT_EQ("wal", reader.text("PRAGMA journal_mode;"));
    EXPECT_EQ(1, reader.count("SELECT COUNT(*) FROM ACTIVITY WHERE MESSAGE='a.txt (1 KB)';"));
    for (const char* suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st {};
        ASSERT_EQ(0, ::stat((path + suffix).c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
    }

    db.closeDB();
    EXPECT_EQ(1, reader.count("SELECT COUNT(*) FROM CONFIG WHERE VALUE='pw';"));
}

// A crash of the program loses no commit: a process that ends without closing the database
// leaves every row it added to the next one that opens the file.
TEST(FSSyncDBSchema, CommitsOutliveAProgramThatEndsWithoutClosing)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        FSSyncDB db;
        db.openDB(path, "");
        for (int i = 0; i < 50; ++i)
            db.activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 2, "f" + std::to_string(i), "p", "pc"));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(Poco::File(path + "-wal").exists()) << "the log was left as a crash leaves it";

    FSSyncDB db;
    db.openDB(path, "");
    std::vector<Ombrix::Sync::FSActivityPtr> rows;
    ASSERT_TRUE(db.activityCollectionGet(rows, 2));
    EXPECT_EQ(50u, rows.size());
}

// A file that lost its VERSION table but kept an OBJECT table of the first shape is upgraded,
// not declared current: otherwise every later record write fails on the missing columns.
TEST(FSSyncDBSchema, MissingVersionTableOverFirstShapeObjectsIsUpgraded)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    {
        RawDb raw(path);
        raw.exec(std::string(kV1Object) + ");");
        raw.exec(kV1Row);
    }
    FSSyncDB db;
    ASSERT_NO_THROW(db.openDB(path, ""));
    RawDb raw(path);
    EXPECT_EQ(2, raw.count("SELECT COUNT(*) FROM pragma_table_info('OBJECT') WHERE name IN ('FILECRC', 'FILEMOD')"));
    EXPECT_EQ("2", versionRow(raw)[0]);

    const auto record = makeRecord("/bob", "My Files/new.txt");
    record->fileCRC = "crc";
    EXPECT_TRUE(db.FSSyncRecordAdd(*record));
    const auto back = db.getFSSyncRecord("/bob/docs/a.txt");
    ASSERT_TRUE(back);
    EXPECT_EQ("", back->fileCRC);
    EXPECT_EQ("crc", db.getFSSyncRecord(record->fullPath)->fileCRC);
}

// A file whose version the client cannot vouch for is refused and left exactly as it was.
TEST(FSSyncDBSchema, UnknownOrUnreadableVersionIsRefusedUntouched)
{
    struct Case {
        const char* name;
        const char* versionTable;
        const char* versionRows;
    };
    const Case cases[] = {
        {"no version row", kVersionTable, ""},
        {"newer version", kVersionTable, "INSERT INTO VERSION VALUES (3, 'OK', 'future');"},
        {"no VERSIONID column", "CREATE TABLE VERSION (STATUS TEXT, NOTES TEXT);",
         "INSERT INTO VERSION VALUES ('OK', 'odd');"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string path = dir / "syncclient.db";
        std::string before;
        long long objects = 0;
        {
            RawDb raw(path);
            raw.exec(std::string(kV1Object) + ", FILECRC TEXT, FILEMOD TEXT);");
            raw.exec(kV1Row);
            raw.exec(c.versionTable);
            raw.exec(c.versionRows);
            before = raw.text("SELECT group_concat(quote(STATUS) || quote(NOTES)) FROM VERSION;");
            objects = raw.count("SELECT COUNT(*) FROM sqlite_master;");
        }
        FSSyncDB db;
        EXPECT_THROW(db.openDB(path, ""), Ombrix::Exception);
        EXPECT_FALSE(db.isOpen());
        // Refused, not crashed: every operation answers with its failure value.
        EXPECT_FALSE(db.getFSSyncRecord("/bob/docs/a.txt"));

        RawDb raw(path);
        EXPECT_EQ(before, raw.text("SELECT group_concat(quote(STATUS) || quote(NOTES)) FROM VERSION;"));
        EXPECT_EQ(1, raw.count("SELECT COUNT(*) FROM OBJECT;"));
        EXPECT_EQ(objects, raw.count("SELECT COUNT(*) FROM sqlite_master;"));
    }
}

TEST(FSSyncDBSchema, CorruptFileIsRefusedAndLeftAsItWas)
{
    TestSupport::TempDir dir;
    const std::string path = dir / "syncclient.db";
    const std::string garbage(4096, '\x5a');
    TestSupport::writeFile(path, garbage);

    FSSyncDB db;
    EXPECT_THROW(db.openDB(path, ""), Ombrix::Exception);
    EXPECT_EQ(garbage, TestSupport::readFile(path));
}

TEST(FSSyncDBSchema, ClosedDatabaseAnswersWithFailureValues)
{
    FSSyncDB db;
    Ombrix::DataSync::DataSyncStore store;
    int count = -1;
    std::vector<std::string> names;
    FSSyncDB::FolderList folders;
    std::vector<Ombrix::Sync::FSActivityPtr> activities;
    const bool cancel = false;

    EXPECT_EQ("fallback", db.getConfigValue("config", "url", "fallback"));
    EXPECT_FALSE(db.saveDataStore("/bob", store, count));
    EXPECT_EQ(-1, count);
    EXPECT_FALSE(db.getDataStore("/bob", "peer", store, cancel));
    EXPECT_FALSE(db.updateSyncFolderList({}, folders));
    EXPECT_FALSE(db.getSyncFolders(names));
    EXPECT_FALSE(db.activityAdd(std::make_shared<Ombrix::Sync::FSActivity>(2, 1, "m", "p", "w")));
    EXPECT_FALSE(db.activityCollectionGet(activities, -1));
    EXPECT_FALSE(db.FSSyncRecordAdd(*makeRecord("/bob", "My Files/a")));
    db.resetSyncData(false);
    db.updateStats();
    EXPECT_EQ(0, db.getTotalFSFiles());
}

TEST(FSSyncDBSchema, TotalsCountLiveUnskippedFilesOnly)
{
    TestSupport::TempDir dir;
    FSSyncDB db;
    db.openDB(dir / "syncclient.db", "");

    Ombrix::DataSync::DataSyncStore store;
    store.addNewRecord(makeRecord("/bob", "My Files/live.txt", 1, 10));
    store.addNewRecord(makeRecord("/bob", "My Files/deleted.txt", 1, 100, 1));
    store.addNewRecord(makeRecord("/bob", "My Files/folder", 0, 1000));
    store.addNewRecord(makeRecord("/bob", "My Files/skipped.txt", 1, 10000, 0, "SKIP"));
    int count = 0;
    ASSERT_TRUE(db.saveDataStore("/bob", store, count));
    EXPECT_EQ(1, db.getTotalFSFiles());
    EXPECT_EQ(10, db.getTotalFSSize());

    // The totals are recomputed when the database is opened again.
    db.closeDB();
    FSSyncDB again;
    again.openDB(dir / "syncclient.db", "");
    EXPECT_EQ(1, again.getTotalFSFiles());
    EXPECT_EQ(10, again.getTotalFSSize());
}

TEST(FSSyncDBSchema, PathConverters)
{
    EXPECT_EQ("a/b/c/d", FSSyncDB::convertToLinuxPath("a\\b/c\\d"));
    EXPECT_EQ("a/b", FSSyncDB::convertToLinuxPath("a/b"));
    EXPECT_EQ("a\\b\\c", FSSyncDB::convertToWin32Path("a/b\\c"));
    EXPECT_EQ("My Files/x", FSSyncDB::convertToStdPath("My Files/x"));
    EXPECT_EQ("My Files/x", FSSyncDB::convertToNativePath("My Files/x"));
}
