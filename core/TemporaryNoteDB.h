#pragma once

#include "TemporaryNoteStore.h"

#include "VersionedSqliteDB.h"

#include <string>
#include <vector>

namespace Ombrix::Sync {

// A versioned database that also serves the notes of the hidden names made in the folders its
// owner writes (TemporaryNotes), in a table "TEMPNOTES" of its own: the sync database for the
// sync folder, the job database for the job folders. The table, and each column added to it
// since, is made where a file lacks it, without a step of the version, so an older client still
// opens the file (it names its columns in every statement).
class TemporaryNoteDB : public Ombrix::Misc::VersionedSqliteDB, public TemporaryNoteStore {
public:
    bool saveTemporaryNote(const Note& note) override;
    bool dropTemporaryNote(const std::string& path) override;
    bool readTemporaryNotes(const std::string& root, std::vector<Note>& notes) override;

protected:
    TemporaryNoteDB(Schema schema, const std::string& loggerName);

    // The versioned set-up, then the columns of the notes a file made by an older client lacks.
    bool initDB() override;

private:
    bool addNoteColumns();
};

} // namespace Ombrix::Sync
