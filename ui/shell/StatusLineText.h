#pragma once

#include <Poco/Types.h>

#include <optional>
#include <string>

namespace Ombrix::Sync {

// What the status displays show of the engine's state, kept apart from the windows.
class StatusLineText {
public:
    // Longer status lines are cut to at most this many bytes and get "..." appended.
    static constexpr std::size_t MAX_BYTES = 80;
    static const std::string IDLE;

    // Whether the worker's status line tells of work under way: a server round, a scan, a
    // transfer or a folder job. "Idle" is rest, and so are the worker's own start and stop, which
    // move no file.
    static bool workerBusy(const std::string& status);

    // The status as the status window shows it: whole up to MAX_BYTES, else cut there (backing
    // off to the start of a UTF-8 character, never inside one) and followed by "...".
    static std::string shorten(const std::string& status);

    // Decides whether the status window needs a new label: the full status is compared with the
    // last one taken, so a long status that stays the same is not set again on every tick.
    // Returns the text to show when it changed.
    std::optional<std::string> update(const std::string& status);
    const std::string& lastStatus() const { return last_; }

    // The tray's status line: the live files' totals while the sync worker runs, else
    // "Nothing to Report".
    static std::string trayLine(bool running, Poco::Int64 files, Poco::Int64 bytes);

private:
    // Starts empty, as the window's label starts with its placeholder.
    std::string last_;
};

} // namespace Ombrix::Sync
