#pragma once

#include "RawData.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <memory>
#include <string>

namespace Ombrix::Data {
class VariantRow;
}

namespace Ombrix::DataSync {

class SyncStrategy;

// Identity and versions of one synchronised entry; systems derive their own records from it.
class DataSyncRecord {
public:
    DataSyncRecord();
    explicit DataSyncRecord(const Poco::UUID& id);
    DataSyncRecord(const Poco::UUID& id, Poco::Int64 updatedVersion, const std::string& updatedPeer,
                   Poco::Int64 createdVersion, const std::string& createdPeer, int isDeleted);
    DataSyncRecord(const DataSyncRecord&) = default;
    DataSyncRecord& operator=(const DataSyncRecord&) = default;
    DataSyncRecord(DataSyncRecord&&) = default;
    DataSyncRecord& operator=(DataSyncRecord&&) = default;
    virtual ~DataSyncRecord();

    // A record may ask for a conflict strategy of its own; none by default.
    virtual std::shared_ptr<SyncStrategy> getConflictResolutionStrategy();
    virtual void isConflict(bool conflict);

    // A bare base record has no raw form: both throw Ombrix::Exception.
    virtual Data::RawDataPtr toRawData();
    virtual void fromRawData(Data::RawDataPtr& data);

    void saveBase(Data::VariantRow& row) const;
    void loadBase(Data::VariantRow& row);

    Poco::UUID id;
    Poco::Int64 updatedVersion = 0;
    std::string updatedPeer;
    Poco::Int64 createdVersion = 0;
    std::string createdPeer;
    int isDeleted = 0;
};

using DataSyncRecordPtr = std::shared_ptr<DataSyncRecord>;

} // namespace Ombrix::DataSync
