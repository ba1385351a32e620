#include "TemporaryNoteDB.h"

#include "SqlConnection.h"
#include "SqlException.h"
#include "SqlStatement.h"

#include <utility>

namespace Ombrix::Sync {

namespace {

Ombrix::Misc::VersionedSqliteDB::Schema withNotes(Ombrix::Misc::VersionedSqliteDB::Schema schema)
{
    schema.tables.push_back(
        {"TEMPNOTES",
         "CREATE TABLE TEMPNOTES (PATH TEXT PRIMARY KEY, DEVICE INTEGER, INODE INTEGER, BIRTH INTEGER, ORIGIN TEXT, "
         "SIZE INTEGER, MODIFIED INTEGER, CHANGED INTEGER);"});
    return schema;
}

// Columns added to the table after it first shipped; a row without them proves nothing where the
// file system keeps no birth time.
const char* const kAddedColumns[] = {"SIZE", "MODIFIED", "CHANGED"};

} // namespace

TemporaryNoteDB::TemporaryNoteDB(Schema schema, const std::string& loggerName)
    : VersionedSqliteDB(withNotes(std::move(schema)), loggerName)
{
}

bool TemporaryNoteDB::initDB() { return VersionedSqliteDB::initDB() && addNoteColumns(); }

bool TemporaryNoteDB::addNoteColumns()
{
    try {
        for (const char* column : kAddedColumns) {
            // The names are this class's fixed texts.
            if (!db().columnExists("TEMPNOTES", column))
                db().executeScript(std::string("ALTER TABLE TEMPNOTES ADD COLUMN ") + column + " INTEGER;");
        }
        return true;
    } catch (const Ombrix::Sql::SqlException& e) {
        dbLog().error(std::string("Cannot add the identity columns of the temporary notes: ") + e.message());
        return false;
    }
}

bool TemporaryNoteDB::saveTemporaryNote(const Note& note)
{
    return guarded(false, "Cannot note a temporary name: ", [&](Ombrix::Sql::SqlConnection& c) {
        // Stored as the bits of a signed number: SQLite has no unsigned integers.
        c.execute("INSERT OR REPLACE INTO TEMPNOTES (PATH, DEVICE, INODE, BIRTH, ORIGIN, SIZE, MODIFIED, CHANGED) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);",
                  note.path, static_cast<Poco::Int64>(note.device), static_cast<Poco::Int64>(note.inode),
                  static_cast<Poco::Int64>(note.birth), note.origin, static_cast<Poco::Int64>(note.size),
                  static_cast<Poco::Int64>(note.modified), static_cast<Poco::Int64>(note.changed));
        return true;
    });
}

bool TemporaryNoteDB::dropTemporaryNote(const std::string& path)
{
    return guarded(false, "Cannot drop the note of a temporary name: ", [&](Ombrix::Sql::SqlConnection& c) {
        c.execute("DELETE FROM TEMPNOTES WHERE PATH = ?1;", path);
        return true;
    });
}

bool TemporaryNoteDB::readTemporaryNotes(const std::string& root, std::vector<Note>& notes)
{
    return guarded(false, "Cannot read the notes of temporary names: ", [&](Ombrix::Sql::SqlConnection& c) {
        // "/" is followed by "0" in byte order: the range holds exactly the paths below the root.
        Ombrix::Sql::SqlStatement row =
            c.query("SELECT PATH, DEVICE, INODE, BIRTH, ORIGIN, SIZE, MODIFIED, CHANGED FROM TEMPNOTES "
                    "WHERE PATH > ?1 AND PATH < ?2 ORDER BY PATH;",
                    root + "/", root + "0");
        while (row.next()) {
            Note note;
            note.path = row.getString(0);
            note.device = static_cast<std::uint64_t>(row.getInt64(1));
            note.inode = static_cast<std::uint64_t>(row.getInt64(2));
            note.birth = row.getInt64(3);
            note.origin = row.isNull(4) ? std::string() : row.getString(4);
            // A row written by an older client has none of these: its identity stays untaken.
            if (!row.isNull(5) && !row.isNull(6) && !row.isNull(7)) {
                note.size = row.getInt64(5);
                note.modified = row.getInt64(6);
                note.changed = row.getInt64(7);
            }
            notes.push_back(std::move(note));
        }
        return true;
    });
}

} // namespace Ombrix::Sync
