#include "JobRunClaims.h"

#include <iterator>

namespace Ombrix::Sync {

std::shared_ptr<JobRunClaims> JobRunClaims::process()
{
    static const std::shared_ptr<JobRunClaims> claims = std::make_shared<JobRunClaims>();
    return claims;
}

bool JobRunClaims::holds(const std::weak_ptr<OfflineJobRun>& claimed)
{
    // A run keeps itself alive while its body runs, so a run that is gone has ended. A claimed run
    // that has not started yet is about to: it holds the job already.
    const std::shared_ptr<OfflineJobRun> run = claimed.lock();
    return run && (run->isRunning() || !run->isFinished());
}

bool JobRunClaims::claim(const std::string& key, const std::shared_ptr<OfflineJobRun>& run)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = claims_.find(key);
    if (it != claims_.end() && it->second.lock() != run && holds(it->second))
        return false;
    claims_[key] = run;
    // Claims of ended runs are dropped on the way, so the map stays as small as the jobs.
    for (auto other = claims_.begin(); other != claims_.end();)
        other = holds(other->second) ? std::next(other) : claims_.erase(other);
    return true;
}

void JobRunClaims::release(const std::string& key, const OfflineJobRun& run)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = claims_.find(key);
    if (it != claims_.end() && it->second.lock().get() == &run)
        claims_.erase(it);
}

bool JobRunClaims::held(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = claims_.find(key);
    return it != claims_.end() && holds(it->second);
}

} // namespace Ombrix::Sync
