/*
 * Gives the base sync record its constructors, no-op hooks and row persistence: saveBase writes
 * the six base fields under fixed keys of a VariantRow and loadBase reads them back, so a derived
 * record can store its own fields beside them in one row. The raw-data conversions throw, so only
 * a derived record that overrides them can be serialised.
 */
#include "DataSyncRecord.h"

#include "Exception.h"
#include "SyncStrategy.h"
#include "VariantRow.h"

namespace Ombrix::DataSync {

namespace {
// Keys of the base fields inside a record's row; derived records must not reuse them.
const char* const kId = "DSID";
const char* const kUpdatedVersion = "DSUPDVER";
const char* const kUpdatedPeer = "DSUPDPEER";
const char* const kCreatedVersion = "DSCRVER";
const char* const kCreatedPeer = "DSCRPEER";
const char* const kDeleted = "DSDELETED";
} // namespace

DataSyncRecord::DataSyncRecord() = default;

DataSyncRecord::DataSyncRecord(const Poco::UUID& id) : id(id)
{
}

DataSyncRecord::DataSyncRecord(const Poco::UUID& id, Poco::Int64 updatedVersion,
                               const std::string& updatedPeer, Poco::Int64 createdVersion,
                               const std::string& createdPeer, int isDeleted)
    : id(id),
      updatedVersion(updatedVersion),
      updatedPeer(updatedPeer),
      createdVersion(createdVersion),
      createdPeer(createdPeer),
      isDeleted(isDeleted)
{
}

DataSyncRecord::~DataSyncRecord() = default;

std::shared_ptr<SyncStrategy> DataSyncRecord::getConflictResolutionStrategy()
{
    // With null here, applyDeltaRecordSet uses the caller's strategy if given, else lets the
    // remote record win.
    return nullptr;
}

// The base record keeps no conflict state.
void DataSyncRecord::isConflict(bool)
{
}

Data::RawDataPtr DataSyncRecord::toRawData()
{
    throw Ombrix::Exception("DataSyncRecord::toRawData: a base record has no raw form");
}

void DataSyncRecord::fromRawData(Data::RawDataPtr&)
{
    throw Ombrix::Exception("DataSyncRecord::fromRawData: a base record has no raw form");
}

void DataSyncRecord::saveBase(Data::VariantRow& row) const
{
    // The id is stored as text and parsed back by loadBase.
    row[kId] = id.toString();
    row[kUpdatedVersion] = updatedVersion;
    row[kUpdatedPeer] = updatedPeer;
    row[kCreatedVersion] = createdVersion;
    row[kCreatedPeer] = createdPeer;
    row[kDeleted] = isDeleted;
}

void DataSyncRecord::loadBase(Data::VariantRow& row)
{
    // Read without operator[] so that loading never adds keys to the caller's row.
    auto text = [&row](const char* key) {
        const Data::VariantField* f = row.find(key);
        return f ? f->getString() : std::string();
    };
    auto number = [&row](const char* key) {
        const Data::VariantField* f = row.find(key);
        // A missing number reads as 0, so a row without the deleted key loads as not deleted.
        return f ? f->getInt64() : Poco::Int64(0);
    };
    Poco::UUID parsed;
    // An id text that is absent or does not parse becomes the nil UUID, which applyDeltaRecordSet
    // rejects as unusable.
    id = parsed.tryParse(text(kId)) ? parsed : Poco::UUID::null();
    updatedVersion = number(kUpdatedVersion);
    updatedPeer = text(kUpdatedPeer);
    createdVersion = number(kCreatedVersion);
    createdPeer = text(kCreatedPeer);
    isDeleted = static_cast<int>(number(kDeleted));
}

} // namespace Ombrix::DataSync
