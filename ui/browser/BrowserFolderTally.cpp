/*
 * Counts missed items and keeps the first stop reason, then builds the status texts from them. A
 * stop reads as "Failed"; misses alone read as "Incomplete".
 */
#include "BrowserFolderTally.h"

namespace Ombrix::Sync {

BrowserFolderTally::BrowserFolderTally(Direction directionArg) : direction(directionArg) {}

std::string BrowserFolderTally::miss(const std::string& reason)
{
    // Each call counts, even without a reason. For example, miss("") on a download returns "Failed
    // Download".
    ++misses;
    const std::string status = direction == Direction::Download ? "Failed Download" : "Failed Upload";
    return reason.empty() ? status : status + ": " + reason;
}

void BrowserFolderTally::stop(const std::string& reason)
{
    // The first reason wins. An empty reason becomes "Stopped", so that stopped() still turns
    // true.
    if (stopReason.empty())
        stopReason = reason.empty() ? std::string("Stopped") : reason;
}

std::string BrowserFolderTally::missedText() const
{
    // For example, 1 gives "1 item missed" and 2 gives "2 items missed".
    return std::to_string(misses) + (misses == 1 ? " item missed" : " items missed");
}

std::string BrowserFolderTally::folderStatus() const
{
    const std::string kind = direction == Direction::Download ? "Download" : "Upload";
    if (stopped())
        return "Failed " + kind + ": " + stopReason + (misses > 0 ? " (" + missedText() + ")" : std::string());
    return "Incomplete " + kind + ": " + missedText();
}

std::string BrowserFolderTally::outcome() const
{
    if (stopped())
        return "Failed. " + stopReason + (misses > 0 ? " (" + missedText() + ")" : std::string());
    return "Incomplete. " + missedText();
}

} // namespace Ombrix::Sync
