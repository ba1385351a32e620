/*
 * Moves the jobs and their entries from one local folder to another inside one transaction. The
 * macros build a test for "at or below ?1" and a rewrite that puts ?2 in place of the ?1 prefix.
 * rekeyJobFolders first collects the matching job folders, then rewrites each job's entries and
 * its row, picked by its old folder as ?4. The commit comes only after every job has been moved.
 */
#include "FOOfflineDB.h"

#include "SqlConnection.h"
#include "SqlStatement.h"
#include "SqlTransaction.h"

namespace Ombrix::Sync {

using Ombrix::Sql::SqlConnection;
using Ombrix::Sql::SqlStatement;
using Ombrix::Sql::SqlTransaction;

namespace {

// A column value at or below ?1 (whole components, compared as bytes so that no character of
// the folder acts as a pattern) gets ?2 in place of that prefix; ?3 is ?1 + "/".
#define UNDER(col) "(" col "=?1 OR substr(" col ", 1, length(?3))=?3)"
// With ?1 "/a" and ?2 "/b", the value "/a/x/y" becomes "/b" plus substr from position 3, giving
// "/b/x/y". The value "/ab/c" fails UNDER and stays as it is.
#define MOVED(col) "CASE WHEN " UNDER(col) " THEN ?2 || substr(" col ", length(?1) + 1) ELSE " col " END"

const char* const kSelectMovedJobs =
    "SELECT LOCALLINKPATH FROM OFFLINEFOLDERS WHERE SYNCTYPE<>1 AND " UNDER("LOCALLINKPATH") ";";
// Each column is rewritten only where its own value lies at or below the old folder, so a path
// outside it keeps its value even inside a moved job.
const char* const kMoveEntries =
    "UPDATE OBJECT SET FULLPATH=" MOVED("FULLPATH") ", PARENT=" MOVED("PARENT") ", LOCALLINKPATH=" MOVED(
        "LOCALLINKPATH") " WHERE LOCALLINKPATH=?4;";
const char* const kMoveJob = "UPDATE OFFLINEFOLDERS SET LOCALLINKPATH=" MOVED("LOCALLINKPATH") " WHERE LOCALLINKPATH=?4;";

#undef MOVED
#undef UNDER

std::string withoutTrailingSlash(std::string path)
{
    // At least one character is kept, so "/" and "///" both become "/", and "" stays empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

int FOOfflineDB::rekeyJobFolders(const std::string& oldFolder, const std::string& newFolder)
{
    const std::string from = withoutTrailingSlash(oldFolder);
    const std::string to = withoutTrailingSlash(newFolder);
    // These cases answer -1 before the database is touched.
    if (from.empty() || to.empty() || from == "/")
        return -1;
    const std::string fromSlash = from + "/";
    return guarded(-1, "Exception in rekeyJobFolders ", [&](SqlConnection& c) {
        SqlTransaction transaction(c);
        // All the moved keys are read before any update, so the query is not walking rows while
        // the loop rewrites them.
        std::vector<std::string> moved;
        SqlStatement rows = c.query(kSelectMovedJobs, from, to, fromSlash);
        while (rows.next())
            moved.push_back(rows.getString(0));
        for (const auto& link : moved) {
            // ?4 is the job's folder before the move, so both statements pick the rows by the
            // value they still have.
            c.execute(kMoveEntries, from, to, fromSlash, link);
            c.execute(kMoveJob, from, to, fromSlash, link);
        }
        transaction.commit();
        return static_cast<int>(moved.size());
    });
}

} // namespace Ombrix::Sync
