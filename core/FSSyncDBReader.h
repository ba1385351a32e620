#pragma once

#include "FSSyncDB.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Ombrix::Sql {
class SqlConnection;
}

namespace Ombrix::Sync {

// A connection of its own to an open "syncclient.db" that only reads records, for a thread that
// reads many of them beside the database's own users (the file's write-ahead log lets readers
// and the writer go on at once). Used by one thread at a time.
class FSSyncDBReader {
public:
    // Null (after a log line) when the file cannot be opened.
    static std::unique_ptr<FSSyncDBReader> open(const FSSyncDB& db);
    ~FSSyncDBReader();
    FSSyncDBReader(const FSSyncDBReader&) = delete;
    FSSyncDBReader& operator=(const FSSyncDBReader&) = delete;

    // As FSSyncDB::getLocalRecords.
    bool getLocalRecords(FSSyncDB::LocalScope scope, const std::string& localPath,
                         std::vector<FSSyncRecordPtr>& records);
    // As FSSyncDB::getLocalParents.
    bool getLocalParents(std::vector<std::string>& paths);
    // As FSSyncDB::forEachWideLocalPath.
    bool forEachWideLocalPath(const std::function<bool(const std::string&)>& visit);

private:
    explicit FSSyncDBReader(std::unique_ptr<Ombrix::Sql::SqlConnection> connection);

    std::unique_ptr<Ombrix::Sql::SqlConnection> connection_;
};

} // namespace Ombrix::Sync
