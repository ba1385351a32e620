/*
 * Each member takes the mutex, so tests can read texts() and content() while other threads call
 * setText; every attempt is recorded, but content changes only while result_ is true.
 */
#include "RecordingClipboard.h"

namespace Ombrix {

bool RecordingClipboard::setText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
    if (result_)
        content_ = text;
    return result_;
}

std::vector<std::string> RecordingClipboard::texts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

std::string RecordingClipboard::content() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return content_;
}

void RecordingClipboard::setResult(bool result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = result;
}

} // namespace Ombrix
