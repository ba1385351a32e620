#pragma once

namespace Ombrix::Sql {

class SqlConnection;

// Begins on construction; rolls back on destruction unless committed, so an exception between
// the two can never leave a transaction open or half-written.
class SqlTransaction {
public:
    explicit SqlTransaction(SqlConnection& connection, bool immediate = true);
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction();

    void commit();
    void rollback();
    bool active() const { return active_; }

private:
    SqlConnection& connection_;
    bool active_ = false;
};

} // namespace Ombrix::Sql
