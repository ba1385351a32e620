#pragma once

#include "DataSyncStats.h"
#include "DataSyncStatusSet.h"
#include "DataSyncStore.h"
#include "SyncStrategy.h"

#include <memory>
#include <string>
#include <vector>

namespace Ombrix::DataSync {

class DataSyncManager {
public:
    // Merges a server delta into the store. Every accepted record replaces the stored record of
    // the same id as the very same object and is marked changed; a record deleted on the server
    // keeps isDeleted 1 in the store and in the vector. Returns false, leaving the store untouched
    // and still savable, when a record is not usable (null, or a nil id). The store's status set
    // is left alone: the caller stores the remote set once its own work is saved.
    bool applyDeltaRecordSet(DataSyncStore& store, const DataSyncStatusSet& localSet,
                             const DataSyncStatusSet& remoteSet, const std::string& remotePeer,
                             const std::shared_ptr<SyncStrategy>& strategy,
                             std::vector<DataSyncRecordPtr>& records, DataSyncStats& stats);
};

} // namespace Ombrix::DataSync
