/*
 * Per-outcome counters that applyDeltaRecordSet increments; it never resets them.
 */
#pragma once

namespace Ombrix::DataSync {

struct DataSyncStats {
    int added = 0;
    int updated = 0;
    int deleted = 0;
    int conflicts = 0;
    int skipped = 0;
    int rejected = 0;
};

} // namespace Ombrix::DataSync
