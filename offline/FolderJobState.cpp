/*
 * Remembers per job, under one mutex, whether its runs keep failing and which items were already
 * reported. cannotRun and ran move the job between troubled and working, firstReport gathers the
 * items a run meets, and ran makes that set the reported one.
 */
#include "FolderJobState.h"

namespace Ombrix::Sync {

bool FolderJobState::cannotRun(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++troubledRuns_;
    // Items met by a run that could not work do not count.
    seenThisRun_.clear();
    // The first troubled run always reports; later ones report only a changed reason, so "offline"
    // after "offline" returns false.
    if (troubledRuns_ > 1 && trouble_ == reason)
        return false;
    trouble_ = reason;
    return true;
}

void FolderJobState::ran()
{
    std::lock_guard<std::mutex> lock(mutex_);
    trouble_.clear();
    troubledRuns_ = 0;
    // Items not met this run leave reported_, so they are reported afresh if they return.
    reported_.swap(seenThisRun_);
    seenThisRun_.clear();
    refused_.clear(); // the run brought them back
}

void FolderJobState::refuseDeletions()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = deletions_.lastQuestion();
}

bool FolderJobState::deletionRefused(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_.count(key) > 0;
}

int FolderJobState::troubledRuns() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return troubledRuns_;
}

bool FolderJobState::firstReport(const std::string& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    seenThisRun_.insert(key);
    return reported_.insert(key).second;
}

} // namespace Ombrix::Sync
