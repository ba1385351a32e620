#include "DeleteApproval.h"

#include <Clock.h>

#include <algorithm>
#include <cstdlib>

namespace Ombrix::Sync {

bool DeleteApproval::needed(unsigned count, long long total, int percent, bool skip)
{
    if (skip || count == 0 || total <= 0)
        return false;
    // The quotient in single precision, as the percentage has always been computed.
    const float quotient = static_cast<float>(count) / static_cast<float>(total);
    const long long share = static_cast<long long>(static_cast<double>(quotient) * 100.0);
    return share >= percent;
}

long long DeleteApproval::wholeSecondsSince(Poco::Timestamp::TimeVal then)
{
    return static_cast<long long>((Ombrix::Clock::current().monotonicMicros() - then) / 1000000);
}

void DeleteApproval::answer(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    approvedCount_ = count;
    approvalTime_ = Ombrix::Clock::current().monotonicMicros();
    // The answer is to the last question: it approves the deletions that question named, and an
    // answer that names another count approves none of them.
    approved_.clear();
    if (count >= 0 && static_cast<std::size_t>(count) == asked_.size())
        approved_ = asked_;
}

bool DeleteApproval::takeCount(unsigned count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (approvedCount_ > 0 && wholeSecondsSince(approvalTime_) < kLifetimeSeconds &&
        std::llabs(static_cast<long long>(approvedCount_) - static_cast<long long>(count)) <= 9) {
        approvedCount_ = 0;
        return true;
    }
    return false;
}

bool DeleteApproval::take(const std::set<std::string>& deletions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only deletions the user was shown count as approved: one more of any kind asks again.
    if (!approved_.empty() && wholeSecondsSince(approvalTime_) < kLifetimeSeconds &&
        std::includes(approved_.begin(), approved_.end(), deletions.begin(), deletions.end())) {
        approved_.clear();
        approvedCount_ = 0;
        return true;
    }
    asked_ = deletions;
    return false;
}

bool DeleteApproval::asked(const std::set<std::string>& deletions) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_ == deletions;
}

std::set<std::string> DeleteApproval::lastQuestion() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
}

} // namespace Ombrix::Sync
