#include "DataSyncManager.h"

#include "RemoteWinsSyncStrategy.h"

#include <Poco/Logger.h>

namespace Ombrix::DataSync {

bool DataSyncManager::applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& /*localSet*/,
                                          const DataSyncStatusSet& /*remoteSet*/,
                                          const std::string& remotePeer,
                                          const std::shared_ptr<SyncStrategy>& strategy,
                                          std::vector<DataSyncRecordPtr>& records, DataSyncStats& stats)
{
    // Check the whole delta first: a half-merged store would be saved as if it were complete.
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DataSyncRecordPtr& record = records[i];
        if (!record || record->id.isNull()) {
            Poco::Logger::get("root").error("Delta from " + remotePeer + " rejected: record " +
                                            std::to_string(i) + (record ? " has no id" : " is missing"));
            ++stats.rejected;
            return false;
        }
    }

    static const RemoteWinsSyncStrategy remoteWins;
    for (const DataSyncRecordPtr& record : records) {
        const DataSyncRecordPtr local = store.getRecord(record->id);
        if (local && local != record) {
            const std::shared_ptr<SyncStrategy> own = record->getConflictResolutionStrategy();
            const SyncStrategy* decider = strategy ? strategy.get() : own ? own.get() : &remoteWins;
            if (store.isDirty(record->id))
                ++stats.conflicts;
            if (!decider->remoteWins(*local, *record)) {
                ++stats.skipped;
                continue;
            }
        }
        // The very object of the delta goes into the store: later edits of it are what is saved.
        store.updateRecord(record);
        if (record->isDeleted)
            ++stats.deleted;
        else if (local)
            ++stats.updated;
        else
            ++stats.added;
    }
    return true;
}

} // namespace Ombrix::DataSync
