#pragma once

#include "OfflineJobRun.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Ombrix::Sync {

// Which folder jobs have a run going, for the whole process. A scheduler that the runner stopped
// may leave a run going that would not stop in time, and the scheduler built after it cannot see
// that run: two runs of one job would write the same folder and the same records. So every run
// claims its job (by its local folder) before it starts, and the claim holds until the run's body
// has returned, however long ago the scheduler that started it went. Any thread.
class JobRunClaims {
public:
    // The one registry of the process, shared by every scheduler the runner builds.
    static std::shared_ptr<JobRunClaims> process();

    // Claims the job at `key` for `run`; false when another run of the job still holds it.
    bool claim(const std::string& key, const std::shared_ptr<OfflineJobRun>& run);
    // Gives back the claim of a run that could not be started.
    void release(const std::string& key, const OfflineJobRun& run);
    // Whether a run of the job holds its claim: it has not ended yet.
    bool held(const std::string& key) const;

private:
    // A claimed run holds its job until its body has returned; a run dropped before it ever
    // started holds nothing.
    static bool holds(const std::weak_ptr<OfflineJobRun>& claimed);

    mutable std::mutex mutex_;
    std::map<std::string, std::weak_ptr<OfflineJobRun>> claims_;
};

} // namespace Ombrix::Sync
