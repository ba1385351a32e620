#pragma once

#include <string>

namespace Ombrix::Sync {

// What one folder transfer (a whole folder down or up) could not bring, counted as the job meets
// each item, and the words its end is told in. The folder's own row is the only summary the user
// gets: should it read "finished" over a folder that lacks a part, the user may delete the copy
// that still holds it. So any miss, or a stop of the whole job, turns the end into a failure that
// says how many items were missed; only a job that brought everything it found ends as finished.
class BrowserFolderTally {
public:
    enum class Direction { Download, Upload };

    explicit BrowserFolderTally(Direction direction);

    // Counts one file or folder that was not brought; returns the status of its Queue row, which
    // carries the reason ("Failed Download: " + reason; without one, "Failed Download").
    std::string miss(const std::string& reason);
    // The job cannot go on (stopped by the user, its folder cannot be listed or made). The first
    // reason is the one told.
    void stop(const std::string& reason);

    bool complete() const { return misses == 0 && stopReason.empty(); }
    bool stopped() const { return !stopReason.empty(); }
    int missed() const { return misses; }

    // For a job that is not complete: the status of the folder's own row, and what follows the
    // folder's path in the job's last Log line ("Incomplete. 2 items missed", "Failed. " + reason).
    std::string folderStatus() const;
    std::string outcome() const;

private:
    std::string missedText() const;

    Direction direction;
    int misses = 0;
    std::string stopReason;
};

} // namespace Ombrix::Sync
