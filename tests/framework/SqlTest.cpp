/*
 * Tests the SQL connection wrapper over SQLite, together with its statements, its transaction
 * guard and the SqliteDB base class. A fixture opens a fresh database file in a temporary folder
 * and creates ITEMS with a unique NAME column. Each test binds values with ?, reads them back
 * through SqlStatement, and checks that failures surface as SqlException carrying SQLite's code
 * and message. Statements obtained with keep() are leased per scope and must come back rewound.
 * Transaction guards must roll back when left early. A SqliteDB subclass supplies initDB, and its
 * outcome decides whether openDB leaves the database open.
 */
#include "Exception.h"
#include "SqlConnection.h"
#include "SqlException.h"
#include "SqlTransaction.h"
#include "SqliteDB.h"

#include "TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <climits>
#include <stdexcept>

using Ombrix::Sql::SqlConnection;
using Ombrix::Sql::SqlException;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

namespace {

// Members initialise in declaration order, so dir exists before dbPath is formed from it, and the
// connection opens only in SetUp. Destruction runs in reverse, so db is closed before the
// temporary folder is removed.
class SqlFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.open(dbPath);
        db.executeScript("CREATE TABLE ITEMS (ID INTEGER PRIMARY KEY, NAME TEXT UNIQUE, NUM INTEGER)");
    }

    // Counts every row in ITEMS. Tests use it to confirm that failed or rolled-back statements
    // left nothing behind.
    Poco::Int64 count() { return db.scalarInt64("SELECT COUNT(*) FROM ITEMS"); }

    TestSupport::TempDir dir;
    const std::string dbPath = dir / "test.db";
    SqlConnection db;
};

} // namespace

TEST_F(SqlFixture, AwkwardTextIsStoredAsData)
{
    // Each value would change a statement's meaning or a format string if it were pasted into SQL
    // text. Bound as a parameter, it must come back byte for byte. The embedded NUL (length 10)
    // and the 5000-character string check that length follows the std::string rather than a
    // terminator.
    const std::string cases[] = {
        "O'Brien",
        "it''s",
        "100%",
        "%q %s %d %lld %n",
        "Robert'); DROP TABLE ITEMS;--",
        "' OR '1'='1",
        "Zürich – 東京 🙂",
        "",
        "quote\" and back\\slash",
        std::string("nul\0inside", 10),
        std::string(5000, 'x'),
    };
    for (const std::string& value : cases) {
        // Only the first 40 characters go into the failure trace, so the long case does not flood
        // the output.
        SCOPED_TRACE(value.substr(0, 40));
        ASSERT_EQ(db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", value, 1), 1);
        // lastRowId gives the key that the insert just assigned, so each case reads back its own
        // row.
        const Poco::Int64 id = db.lastRowId();
        SqlStatement q = db.query("SELECT NAME FROM ITEMS WHERE ID = ?", id);
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.getString("NAME"), value);
        // Found again by the bound value itself, and by nothing else.
        EXPECT_EQ(db.scalarInt64("SELECT COUNT(*) FROM ITEMS WHERE NAME = ?", value), 1);
    }
    EXPECT_TRUE(db.tableExists("ITEMS"));
    // Expects one row per case. If any text had run as SQL, the table or the count would differ.
    EXPECT_EQ(count(), static_cast<Poco::Int64>(std::size(cases)));
}

TEST_F(SqlFixture, NumbersOfEveryWidthRoundTrip)
{
    // This value is 2^53 + 1, which a double cannot hold exactly. The round trip therefore checks
    // that 64-bit integers are bound as integers.
    const Poco::Int64 big = 9007199254740993LL;
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "big", big);
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "min", static_cast<long long>(LLONG_MIN));
    // The same variadic execute accepts size_t and bool, and true is stored as 1.
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "size", std::size_t(42));
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "flag", true);
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS WHERE NAME = ?", "big"), big);
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS WHERE NAME = ?", "min"), LLONG_MIN);
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS WHERE NAME = ?", "size"), 42);
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS WHERE NAME = ?", "flag"), 1);
    // An unsigned value the column cannot hold is refused rather than wrapped to a negative.
    EXPECT_THROW(db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "huge", ULLONG_MAX), SqlException);
    // Four rows remain because the ULLONG_MAX insert threw before anything was written.
    EXPECT_EQ(count(), 4);
}

TEST_F(SqlFixture, NullReadsAsZeroAndEmptyText)
{
    // The NULL literals give a row whose NAME and NUM are both NULL.
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (NULL, NULL)");
    SqlStatement q = db.query("SELECT NAME, NUM FROM ITEMS");
    ASSERT_TRUE(q.next());
    EXPECT_TRUE(q.isNull("NAME"));
    // A NULL column reads as empty text and as zero through the typed getters. Only isNull tells
    // it apart from a stored "" or 0.
    EXPECT_EQ(q.getString("NAME"), "");
    EXPECT_EQ(q.getInt("NUM"), 0);
    EXPECT_EQ(q.getInt64("NUM"), 0);
    EXPECT_FALSE(q.getBool("NUM"));
    EXPECT_FALSE(q.next());
    EXPECT_FALSE(q.next());   // stays at the end rather than running the query again

    // scalarInt64 gives 0 both for a NULL value and when the query returns no row, so its result
    // alone cannot tell those cases apart.
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS"), 0);
    EXPECT_EQ(db.scalarInt64("SELECT NUM FROM ITEMS WHERE ID = -1"), 0);
}

TEST_F(SqlFixture, ColumnsAreFoundByNameInAnyCaseAndUnknownOnesThrow)
{
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)", "a", 7);
    SqlStatement q = db.query("SELECT ID, NAME, NUM AS Amount FROM ITEMS");
    // Before the first next() there is no current row, so a read throws instead of returning a
    // default.
    EXPECT_THROW(q.getInt("Amount"), SqlException);   // no row yet
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.getInt("Amount"), 7);
    EXPECT_EQ(q.getInt("amount"), 7);
    // Indexes are zero-based in select-list order: ID is 0, NAME is 1 and the aliased column is 2.
    // The alias is the name to look up, in any letter case.
    EXPECT_EQ(q.columnIndex("name"), 1);
    try {
        q.getString("NOPE");
        FAIL() << "unknown column read";
    } catch (const SqlException& e) {
        // The unknown column's name must appear in the exception text.
        EXPECT_NE(std::string(e.what()).find("NOPE"), std::string::npos);
    }
    // With three columns the valid indexes are 0 to 2, so both 3 and -1 throw.
    EXPECT_THROW(q.getString(3), SqlException);
    EXPECT_THROW(q.getString(-1), SqlException);
}

TEST_F(SqlFixture, ErrorsCarrySqliteMessageAndCode)
{
    try {
        db.execute("INSERT INTO NOWHERE VALUES (1)");
        FAIL();
    } catch (const SqlException& e) {
        // Both the code and the text come from SQLite itself. A missing table gives the general
        // SQLITE_ERROR.
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_NE(e.message().find("no such table"), std::string::npos) << e.message();
    }
    db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "dup");
    try {
        db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "dup");
        FAIL();
    } catch (const SqlException& e) {
        // The second "dup" breaks the UNIQUE constraint on NAME.
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    }
    EXPECT_THROW(db.prepare("SELEC 1"), SqlException);
    // Two arguments for a statement with one placeholder is an error; the extra argument is not
    // ignored.
    EXPECT_THROW(db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "a", "one too many"), SqlException);
    // A second statement would silently never run; it is refused instead.
    EXPECT_THROW(db.prepare("DELETE FROM ITEMS; DROP TABLE ITEMS"), SqlException);
    // None of the rejected statements touched the table. It still exists, holds only the first
    // "dup", and no transaction was left open.
    EXPECT_TRUE(db.tableExists("ITEMS"));
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(db.inTransaction());
}

TEST_F(SqlFixture, ExecuteCountsChangedRowsAndStatementsRunAgainAfterReset)
{
    // One prepared statement serves all three inserts. bindAll fills the placeholders in order,
    // and reset rewinds the statement so execute can run again.
    SqlStatement insert = db.prepare("INSERT INTO ITEMS (NAME, NUM) VALUES (?, ?)");
    for (int i = 0; i < 3; ++i) {
        insert.bindAll("n" + std::to_string(i), i);
        EXPECT_EQ(insert.execute(), 1);
        insert.reset();
    }
    // execute returns the number of rows changed. The update touches all three rows and leaves NUM
    // at 10, 11 and 12, so NUM > 10 deletes two of them.
    EXPECT_EQ(db.execute("UPDATE ITEMS SET NUM = NUM + 10"), 3);
    EXPECT_EQ(db.execute("DELETE FROM ITEMS WHERE NUM > ?", 10), 2);
    EXPECT_EQ(count(), 1);
}

TEST_F(SqlFixture, KeptStatementsStartAfreshOnEveryLeaseAndNestedLeasesGetTheirOwn)
{
    db.execute("INSERT INTO ITEMS (NAME, NUM) VALUES ('a', 1), ('b', 2), ('c', 3)");
    const std::string sql = "SELECT NAME FROM ITEMS WHERE NUM >= ? ORDER BY NUM";
    {
        // The lease is released when rows goes out of scope at the closing brace. Positional binds
        // count from 1, while getString(0) counts columns from 0.
        auto rows = db.keep(sql);
        rows->bind(1, 1);
        ASSERT_TRUE(rows->next());   // left standing on its first row
        EXPECT_EQ("a", rows->getString(0));
        // The same text while the first lease holds it: a statement of its own, its own cursor.
        auto nested = db.keep(sql);
        nested->bind(1, 3);
        ASSERT_TRUE(nested->next());
        EXPECT_EQ("c", nested->getString(0));
        // The nested cursor did not disturb the outer one, which moves on to its second row, "b".
        ASSERT_TRUE(rows->next());
        EXPECT_EQ("b", rows->getString(0));
    }
    // The next lease finds the statement rewound and its value cleared (NULL matches nothing).
    auto again = db.keep(sql);
    EXPECT_FALSE(again->next());
}

TEST_F(SqlFixture, KeptStatementsEndWithTheirConnection)
{
    {
        auto insert = db.keep("INSERT INTO ITEMS (NAME, NUM) VALUES (?, 1)");
        insert->bind(1, "x");
        EXPECT_EQ(1, insert->execute());
    }
    // Closing the connection ends its kept statements, so keep on the closed connection throws.
    // After reopening, keep prepares afresh against the new connection.
    db.close();
    EXPECT_THROW(db.keep("SELECT 1"), SqlException);
    db.open(dbPath);
    auto insert = db.keep("INSERT INTO ITEMS (NAME, NUM) VALUES (?, 1)");
    insert->bind(1, "y");
    EXPECT_EQ(1, insert->execute());
    EXPECT_EQ(2, count());
}

TEST_F(SqlFixture, SchemaQueriesTakeNamesAsData)
{
    EXPECT_TRUE(db.tableExists("ITEMS"));
    // The table lookup ignores letter case.
    EXPECT_TRUE(db.tableExists("items"));
    EXPECT_FALSE(db.tableExists("OTHER"));
    // The name is bound as data, so text shaped like SQL simply matches no table.
    EXPECT_FALSE(db.tableExists("ITEMS' OR '1'='1"));
    EXPECT_TRUE(db.columnExists("ITEMS", "NUM"));
    EXPECT_FALSE(db.columnExists("ITEMS", "MISSING"));
    // A missing table gives false rather than an exception.
    EXPECT_FALSE(db.columnExists("NOTABLE", "NUM"));
}

TEST_F(SqlFixture, TransactionRollsBackWhenLeftByAnException)
{
    try {
        // The guard begins a transaction when constructed. Leaving its scope through the exception
        // rolls back both inserts.
        SqlTransaction tx(db);
        db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "first");
        db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "second");
        EXPECT_TRUE(db.inTransaction());
        throw std::runtime_error("failure half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(count(), 0);

    {
        SqlTransaction tx(db, false);
        db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "kept");
        tx.commit();
        // After commit the guard is inactive, and a second commit throws instead of being ignored.
        EXPECT_FALSE(tx.active());
        EXPECT_THROW(tx.commit(), SqlException);
    }
    EXPECT_EQ(count(), 1);

    {
        SqlTransaction tx(db);
        db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "dropped");
        tx.rollback();
        tx.rollback();   // harmless
    }
    EXPECT_EQ(count(), 1);
}

TEST_F(SqlFixture, TransactionSurvivesSqliteRollingBackByItself)
{
    // A statement that fails with ON CONFLICT ROLLBACK ends the transaction inside SQLite; the
    // guard must notice and not fail in its destructor.
    db.executeScript("CREATE TABLE STRICTLY (V TEXT UNIQUE ON CONFLICT ROLLBACK)");
    {
        SqlTransaction tx(db);
        db.execute("INSERT INTO STRICTLY VALUES (?)", "x");
        // The duplicate triggers ON CONFLICT ROLLBACK. SQLite then discards the first insert as
        // well and ends the transaction, which inTransaction reflects.
        EXPECT_THROW(db.execute("INSERT INTO STRICTLY VALUES (?)", "x"), SqlException);
        EXPECT_FALSE(db.inTransaction());
    }
    // Zero rows remain because the rollback undid "x" too, and the guard's destructor ran without
    // throwing.
    EXPECT_EQ(db.scalarInt64("SELECT COUNT(*) FROM STRICTLY"), 0);
}

TEST_F(SqlFixture, AWriterHeldElsewhereGivesBusyRatherThanAHang)
{
    SqlConnection other;
    // other is a second connection to the same file, so it competes with db for the write lock.
    other.open(dbPath, 20);
    // holder keeps db's write transaction open. While it does, the other connection's write must
    // fail with SQLITE_BUSY instead of blocking.
    SqlTransaction holder(db);
    db.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "held");

    try {
        other.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "blocked");
        FAIL() << "write went through a held lock";
    } catch (const SqlException& e) {
        EXPECT_EQ(e.code(), SQLITE_BUSY);
    }
    // Starting a transaction on other also throws while the lock is held.
    EXPECT_THROW({ SqlTransaction tx(other); }, SqlException);

    holder.commit();
    // Once the commit releases the lock, other can write "after" and sees both rows.
    EXPECT_EQ(other.execute("INSERT INTO ITEMS (NAME) VALUES (?)", "after"), 1);
    EXPECT_EQ(other.scalarInt64("SELECT COUNT(*) FROM ITEMS"), 2);
}

TEST(SqlConnection, OpenFailsCleanlyOnBadFiles)
{
    TestSupport::TempDir dir;
    SqlConnection db;
    // Opening fails when the folder does not exist, and the connection stays closed.
    EXPECT_THROW(db.open(dir / "missing/folder/x.db"), SqlException);
    EXPECT_FALSE(db.isOpen());

    TestSupport::writeFile(dir / "text.db", std::string(2048, 'z'));
    EXPECT_THROW(db.open(dir / "text.db"), SqlException);
    EXPECT_FALSE(db.isOpen());
    // A file that is not a database is refused without being rewritten; its 2048 bytes are
    // unchanged.
    EXPECT_EQ(TestSupport::readFile(dir / "text.db"), std::string(2048, 'z'));

    // On a never-opened connection, prepare and executeScript throw SqlException.
    EXPECT_THROW(db.prepare("SELECT 1"), SqlException);
    EXPECT_THROW(db.executeScript("SELECT 1"), SqlException);
    EXPECT_FALSE(db.inTransaction());
    db.close();   // harmless when closed
}

TEST(SqlConnection, ClosingWithAStatementStillAliveIsSafe)
{
    TestSupport::TempDir dir;
    auto db = std::make_unique<SqlConnection>();
    db->open(dir / "a.db");
    SqlStatement q = db->query("SELECT 1");
    ASSERT_TRUE(q.next());
    // The connection is destroyed while q is still alive, and q's destructor runs later at the end
    // of scope. The test passes if that sequence does not crash.
    db.reset();   // the statement is finalised after its connection was closed
}

namespace {

// A database whose table set-up the test chooses.
class SetupDB : public Ombrix::Misc::SqliteDB {
public:
    // Mode picks how initDB ends, so tests can drive each outcome of openDB's set-up step.
    enum class Mode { Ok, ReturnFalse, ThrowSql, ThrowOther };
    explicit SetupDB(Mode mode) : mode_(mode) {}

    int rows()
    {
        // Each helper takes the base class's mutex before using db().
        Poco::Mutex::ScopedLock lock(mutex());
        return static_cast<int>(db().scalarInt64("SELECT COUNT(*) FROM T"));
    }
    bool tableThere()
    {
        Poco::Mutex::ScopedLock lock(mutex());
        return db().tableExists("T");
    }

protected:
    // Runs during openDB. The table is created first in every mode, so ThrowSql's second CREATE
    // TABLE fails with "already exists".
    bool initDB() override
    {
        db().executeScript("CREATE TABLE IF NOT EXISTS T (V TEXT)");
        switch (mode_) {
        case Mode::Ok:
            return true;
        case Mode::ReturnFalse:
            return false;
        case Mode::ThrowSql:
            db().executeScript("CREATE TABLE T (V TEXT)");
            return true;
        case Mode::ThrowOther:
            throw std::runtime_error("set-up exploded");
        }
        return false;
    }

private:
    Mode mode_;
};

} // namespace

TEST(SqliteDB, OpensRunsSetUpAndClosesIdempotently)
{
    TestSupport::TempDir dir;
    SetupDB db(SetupDB::Mode::Ok);
    EXPECT_FALSE(db.isOpen());
    db.openDB(dir / "sync.db", "");
    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.path(), dir / "sync.db");
    EXPECT_TRUE(db.tableThere());
    EXPECT_EQ(db.rows(), 0);
    db.closeDB();
    // A second closeDB on a closed database does nothing.
    db.closeDB();
    EXPECT_FALSE(db.isOpen());
    // An operation on the closed database fails as an SQL error, never as a crash.
    EXPECT_THROW(db.rows(), SqlException);
    // Reopening the same file finds T as the first open left it.
    db.openDB(dir / "sync.db", "");
    EXPECT_TRUE(db.tableThere());
}

TEST(SqliteDB, FailedOpenThrowsAndLeavesItClosed)
{
    TestSupport::TempDir dir;
    TestSupport::writeFile(dir / "garbage.db", "this is not a database file at all, just text" + std::string(600, '.'));
    struct Case {
        const char* what;
        SetupDB::Mode mode;
        std::string path;
        std::string key;
        const char* messagePart;
    };
    // Each case must make openDB throw the project's Exception type with messagePart somewhere in
    // its message.
    const Case cases[] = {
        {"set-up returns false", SetupDB::Mode::ReturnFalse, dir / "a.db", "", "set-up"},
        {"set-up throws SQL error", SetupDB::Mode::ThrowSql, dir / "b.db", "", "already exists"},
        {"set-up throws", SetupDB::Mode::ThrowOther, dir / "c.db", "", "set-up exploded"},
        {"missing folder", SetupDB::Mode::Ok, dir / "no/such/folder/d.db", "", "d.db"},
        {"not a database", SetupDB::Mode::Ok, dir / "garbage.db", "", "garbage.db"},
        {"encryption key", SetupDB::Mode::Ok, dir / "e.db", "secret", "not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupDB db(c.mode);
        try {
            db.openDB(c.path, c.key);
            FAIL() << "opened";
        } catch (const Ombrix::Exception& e) {
            EXPECT_NE(e.message().find(c.messagePart), std::string::npos) << e.message();
            // The key that was passed in must never appear in the error text.
            EXPECT_EQ(e.message().find("secret"), std::string::npos);
        }
        EXPECT_FALSE(db.isOpen());
        // After a failed open the database stays closed, so queries throw instead of using a
        // half-set-up connection.
        EXPECT_THROW(db.rows(), SqlException);
    }
    // The case with a key leaves no database file behind.
    EXPECT_FALSE(Poco::File(dir / "e.db").exists());
}
