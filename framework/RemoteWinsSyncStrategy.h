/*
 * Lets the remote record win every conflict; applyDeltaRecordSet uses it as its last-resort
 * decider.
 */
#pragma once

#include "SyncStrategy.h"

namespace Ombrix::DataSync {

class RemoteWinsSyncStrategy : public SyncStrategy {
public:
    bool remoteWins(const DataSyncRecord&, const DataSyncRecord&) const override { return true; }
};

} // namespace Ombrix::DataSync
