/*
 * Turns the engine's status text into what the status window and the tray show, cutting long lines
 * and skipping repeats.
 */
#include "StatusLineText.h"

#include <FileNameFit.h>
#include <Util.h>

namespace Ombrix::Sync {

const std::string StatusLineText::IDLE = "Idle";

bool StatusLineText::workerBusy(const std::string& status)
{
    // Matches exact strings only, so any other text, an empty one included, counts as busy.
    return status != IDLE && status != "Starting Up..." && status != "Shutting down...";
}

std::string StatusLineText::shorten(const std::string& status)
{
    if (status.size() <= MAX_BYTES)
        return status;
    // For example, a 100-byte status becomes a prefix of at most 80 bytes plus "...", so at most
    // 83 bytes in all.
    return utf8Prefix(status, MAX_BYTES) + "...";
}

std::optional<std::string> StatusLineText::update(const std::string& status)
{
    // The uncut text is compared, so two long statuses that share their first 80 bytes still count
    // as different.
    if (status == last_)
        return std::nullopt;
    last_ = status;
    return shorten(status);
}

std::string StatusLineText::trayLine(bool running, Poco::Int64 files, Poco::Int64 bytes)
{
    if (!running)
        return "Nothing to Report";
    return "Total: " + Ombrix::Util::readableFileSize(bytes, 2) + ", " + std::to_string(files) + " files";
}

} // namespace Ombrix::Sync
