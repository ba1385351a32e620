#include "SqlTransaction.h"

#include "SqlConnection.h"
#include "SqlException.h"

#include <Poco/Logger.h>

#include <sqlite3.h>

namespace Ombrix::Sql {

SqlTransaction::SqlTransaction(SqlConnection& connection, bool immediate) : connection_(connection)
{
    connection_.executeScript(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    active_ = true;
}

SqlTransaction::~SqlTransaction()
{
    if (!active_)
        return;
    try {
        rollback();
    } catch (const std::exception& e) {
        Poco::Logger::get("root").error(std::string("Transaction roll-back failed: ") + e.what());
    } catch (...) {
        Poco::Logger::get("root").error("Transaction roll-back failed");
    }
}

void SqlTransaction::commit()
{
    if (!active_)
        throw SqlException("commit without an active transaction", SQLITE_MISUSE);
    // A failed COMMIT (a busy reader, say) leaves the transaction open: still ours to roll back.
    connection_.executeScript("COMMIT");
    active_ = false;
}

void SqlTransaction::rollback()
{
    if (!active_)
        return;
    active_ = false;
    // Some errors (a full disk, an I/O error) make SQLite roll back by itself; nothing is left.
    if (!connection_.isOpen() || !connection_.inTransaction())
        return;
    connection_.executeScript("ROLLBACK");
}

} // namespace Ombrix::Sql
