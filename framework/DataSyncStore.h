#pragma once

#include "DataSyncRecord.h"
#include "DataSyncStatusSet.h"

#include <Poco/UUID.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Ombrix::DataSync {

// The records of one sync folder by id, with the set of records changed since the last save.
class DataSyncStore {
public:
    DataSyncStore() = default;
    explicit DataSyncStore(const std::string& name) : name(name) {}

    void insert(const DataSyncRecordPtr& record);          // loaded state: not marked changed
    void addNewRecord(const DataSyncRecordPtr& record);    // marks changed
    void updateRecord(const DataSyncRecordPtr& record);    // replaces by id, marks changed, keeps isDeleted as given
    bool deleteRecord(const Poco::UUID& id);               // isDeleted := 1 on the stored record, marks changed
    // Puts back the record as it was loaded (null: there was none), no longer marked changed.
    void restore(const Poco::UUID& id, const DataSyncRecordPtr& loaded);
    void clear();                                          // records and changed set

    DataSyncRecordPtr getRecord(const Poco::UUID& id) const;
    bool isDirty(const Poco::UUID& id) const { return dirty_.count(id) != 0; }
    std::vector<DataSyncRecordPtr> getDirtyRecords() const;   // in id order
    std::size_t dirtyCount() const { return dirty_.size(); }
    void clearDirtyRecords() { dirty_.clear(); }
    DataSyncStatusSet& getSyncStatusSet() { return statusSet; }
    const DataSyncStatusSet& getSyncStatusSet() const { return statusSet; }

    std::string name;
    DataSyncStatusSet statusSet;
    std::string localPeer;
    std::map<Poco::UUID, DataSyncRecordPtr> records;

private:
    std::set<Poco::UUID> dirty_;
};

} // namespace Ombrix::DataSync
