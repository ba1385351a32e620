#include "DataSyncStore.h"

#include "Exception.h"

namespace Ombrix::DataSync {

namespace {
const DataSyncRecordPtr& requireRecord(const DataSyncRecordPtr& record, const char* operation)
{
    // A null entry would only crash whoever walks the store later; refuse it where it comes in.
    if (!record)
        throw Ombrix::Exception(std::string("DataSyncStore::") + operation + ": null record");
    return record;
}
} // namespace

void DataSyncStore::insert(const DataSyncRecordPtr& record)
{
    records[requireRecord(record, "insert")->id] = record;
}

void DataSyncStore::addNewRecord(const DataSyncRecordPtr& record)
{
    records[requireRecord(record, "addNewRecord")->id] = record;
    dirty_.insert(record->id);
}

void DataSyncStore::updateRecord(const DataSyncRecordPtr& record)
{
    records[requireRecord(record, "updateRecord")->id] = record;
    dirty_.insert(record->id);
}

bool DataSyncStore::deleteRecord(const Poco::UUID& id)
{
    auto it = records.find(id);
    if (it == records.end() || !it->second)
        return false;
    it->second->isDeleted = 1;
    dirty_.insert(id);
    return true;
}

void DataSyncStore::restore(const Poco::UUID& id, const DataSyncRecordPtr& loaded)
{
    if (loaded)
        records[id] = loaded;
    else
        records.erase(id);
    dirty_.erase(id);
}

void DataSyncStore::clear()
{
    records.clear();
    dirty_.clear();
}

DataSyncRecordPtr DataSyncStore::getRecord(const Poco::UUID& id) const
{
    auto it = records.find(id);
    return it == records.end() ? DataSyncRecordPtr() : it->second;
}

std::vector<DataSyncRecordPtr> DataSyncStore::getDirtyRecords() const
{
    std::vector<DataSyncRecordPtr> out;
    out.reserve(dirty_.size());
    for (const Poco::UUID& id : dirty_) {
        // The record map is public: a record erased from it after being marked is simply gone.
        auto it = records.find(id);
        if (it != records.end() && it->second)
            out.push_back(it->second);
    }
    return out;
}

} // namespace Ombrix::DataSync
