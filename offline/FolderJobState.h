#pragma once

#include <DeleteApproval.h>

#include <mutex>
#include <set>
#include <string>

namespace Ombrix::Sync {

// What is remembered of one folder job from one run to the next while the client runs: the
// trouble that kept it from running and that the user has been told of, and the items (a link,
// a file that cannot be read) already reported. A job that cannot run for hours must not post the
// same notice and activity at every try, nor report the same link at every run. The scheduler
// keeps one per job and hands it to each run; any thread.
class FolderJobState {
public:
    // The run could not do its work for `reason`. True when the user has not yet been told of
    // that reason: the job ran before, or had another trouble.
    bool cannotRun(const std::string& reason);
    // The run did its work: the trouble is over, and what it reported is what stays reported.
    void ran();
    // How many runs in a row could not do their work (0 after one that did).
    int troubledRuns() const;

    // One word to the user about an item of the job: true the first time, until a run that did its
    // work no longer comes across the item.
    bool firstReport(const std::string& key);

    // The question about a mass deletion on the server, and the user's Yes.
    DeleteApproval& deletions() { return deletions_; }
    // The user's No: the deletions the last question named are not carried out, and the items
    // come back from the server at the next run that does its work.
    void refuseDeletions();
    bool deletionRefused(const std::string& key) const;

private:
    mutable std::mutex mutex_;
    std::string trouble_;
    int troubledRuns_ = 0;
    std::set<std::string> reported_;
    std::set<std::string> seenThisRun_;
    DeleteApproval deletions_;
    std::set<std::string> refused_;
};

} // namespace Ombrix::Sync
