/*
 * Records each alert request under one mutex: notices are appended in order, and the two blocking
 * requests are only counted. The getters read under the same lock, so tests can read them while
 * other threads post.
 */
#include "RecordingAlertConsumer.h"

namespace Ombrix::Sync {

void RecordingAlertConsumer::showNotification(const std::string& title, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    notices_.push_back(Notice{title, message});
}

void RecordingAlertConsumer::blockLogin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++loginBlocks_;
}

void RecordingAlertConsumer::blockAndWipe()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++wipes_;
}

std::vector<RecordingAlertConsumer::Notice> RecordingAlertConsumer::notices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can go through the notices without holding the lock.
    return notices_;
}

int RecordingAlertConsumer::loginBlocks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loginBlocks_;
}

int RecordingAlertConsumer::wipes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return wipes_;
}

} // namespace Ombrix::Sync
