/*
 * Records each opened path in call order under a mutex and returns the configured result; opened()
 * returns a copy, so callers read it without holding the lock.
 */
#include "RecordingOpener.h"

namespace Ombrix {

bool RecordingOpener::open(const std::string& pathOrUrl)
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.push_back(pathOrUrl);
    return result_;
}

std::vector<std::string> RecordingOpener::opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

void RecordingOpener::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_.clear();
}

void RecordingOpener::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

} // namespace Ombrix
