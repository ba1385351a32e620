#pragma once

#include <Poco/Timestamp.h>

#include <mutex>
#include <set>
#include <string>

namespace Ombrix::Sync {

// The user's say over deleting many items on the server, the same for the sync folder and for
// every folder job: which batch of deletions is a mass deletion that waits for the user (the share
// rule), and the user's answer to the question, which lets through the deletions that question
// named, once, for a while. Any thread.
class DeleteApproval {
public:
    // How long an answer stays good.
    static constexpr int kLifetimeSeconds = 600;

    // Whether deleting `count` of `total` items is a mass deletion: never with the approval
    // switched off (`skip`), with nothing to delete or nothing counted; otherwise from `percent`
    // per cent of the total on, the quotient taken in single precision and the percentage cut
    // toward zero.
    static bool needed(unsigned count, long long total, int percent, bool skip);

    // The user's Yes to the last question, which named `count` deletions.
    void answer(int count);
    // A batch known by its count only: let through (once) when an answer came less than
    // kLifetimeSeconds ago for a count at most 9 away.
    bool takeCount(unsigned count);
    // A batch of deletions, one key each: let through (once) when the last answer, fresh, covered
    // all of them; otherwise false, and the batch is what the next answer is to.
    bool take(const std::set<std::string>& deletions);
    // Whether the last question named exactly these deletions.
    bool asked(const std::set<std::string>& deletions) const;
    // The deletions the last question named.
    std::set<std::string> lastQuestion() const;

private:
    // On the clock's monotonic time: setting the wall clock neither stretches nor ends the approval.
    static long long wholeSecondsSince(Poco::Timestamp::TimeVal then);

    mutable std::mutex mutex_;
    int approvedCount_ = 0;
    std::set<std::string> asked_;
    std::set<std::string> approved_;
    Poco::Timestamp::TimeVal approvalTime_ = 0;
};

} // namespace Ombrix::Sync
