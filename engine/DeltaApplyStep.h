#pragma once

#include <string>

namespace Ombrix::Sync {

// Step 4 of a server round as the round calls it: puts what the download step left in the cache
// into the sync folder and saves the folder's records with the delta's status. True when the
// folder reached its new state; false keeps the stored status, so the same changes come again.
class DeltaApplyStep {
public:
    virtual ~DeltaApplyStep() = default;
    virtual bool doEndSync(const std::string& syncFolder) = 0;
};

} // namespace Ombrix::Sync
