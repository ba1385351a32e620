#pragma once

namespace Ombrix::Sync {

// The steps of one sync cycle as the worker's run loop calls them. The loop decides when; the
// steps decide what happens with the server. The worker's own steps are its member functions
// doSyncFromServer and doSyncToServer; tests put scripted steps in their place to drive the loop.
class SyncCycleSteps {
public:
    virtual ~SyncCycleSteps() = default;
    // One server round (folder list, delta, downloads, merge); true when it succeeded.
    virtual bool doSyncFromServer() = 0;
    // The upload step with its remote deletes; true when it succeeded.
    virtual bool doSyncToServer() = 0;
};

} // namespace Ombrix::Sync
