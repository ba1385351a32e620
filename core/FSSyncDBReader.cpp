/*
 * Opens a second connection to the sync database file and runs FSSyncDB's static readers on it,
 * outside FSSyncDB's mutex. open() is the only way to build one. Each read method passes its own
 * connection to the matching FSSyncDB read helper through FSSyncDB::readLogged, so any failure
 * comes back as a logged false.
 */
#include "FSSyncDBReader.h"

#include "SqlConnection.h"
#include "SqlException.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log()
{
    // Looked up once; later calls reuse the same logger reference.
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}
} // namespace

FSSyncDBReader::FSSyncDBReader(std::unique_ptr<Ombrix::Sql::SqlConnection> connection)
    : connection_(std::move(connection))
{
}

FSSyncDBReader::~FSSyncDBReader() = default;

std::unique_ptr<FSSyncDBReader> FSSyncDBReader::open(const FSSyncDB& db)
{
    // A closed database, or one with no file path, yields null before any connection is tried.
    if (!db.isOpen() || db.path().empty())
        return nullptr;
    try {
        auto connection = std::make_unique<Ombrix::Sql::SqlConnection>();
        using Ombrix::Sql::SqlConnection;
        connection->open(db.path(), SqlConnection::kBusyTimeoutMs, SqlConnection::Threads::One);
        // The constructor is private, so make_unique cannot reach it.
        return std::unique_ptr<FSSyncDBReader>(new FSSyncDBReader(std::move(connection)));
    } catch (const Ombrix::Sql::SqlException& e) {
        log().error("A second connection to the sync database could not be opened: " + e.message());
    }
    return nullptr;
}

bool FSSyncDBReader::getLocalRecords(FSSyncDB::LocalScope scope, const std::string& localPath,
                                     std::vector<FSSyncRecordPtr>& records)
{
    return FSSyncDB::readLogged([&] { FSSyncDB::readLocalRecords(*connection_, scope, localPath, records); });
}

bool FSSyncDBReader::getLocalParents(std::vector<std::string>& paths)
{
    return FSSyncDB::readLogged([&] { FSSyncDB::readLocalParents(*connection_, paths); });
}

bool FSSyncDBReader::forEachWideLocalPath(const std::function<bool(const std::string&)>& visit)
{
    return FSSyncDB::readLogged([&] { FSSyncDB::readWideLocalPaths(*connection_, visit); });
}

} // namespace Ombrix::Sync
