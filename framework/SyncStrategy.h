#pragma once

#include "DataSyncRecord.h"

namespace Ombrix::DataSync {

// Decides which side wins when a delta record meets a local record of the same id.
class SyncStrategy {
public:
    virtual ~SyncStrategy() = default;
    // True when the remote record replaces the local one.
    virtual bool remoteWins(const DataSyncRecord& local, const DataSyncRecord& remote) const = 0;
};

} // namespace Ombrix::DataSync
