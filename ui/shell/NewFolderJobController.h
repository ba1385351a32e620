#pragma once

#include "DesktopPrompts.h"
#include "DesktopRunner.h"
#include "FOOfflineJobData.h"
#include "FolderJobOverlap.h"

#include <string>
#include <vector>

namespace Ombrix::Sync {

// The decisions of the new folder job dialog, free of any window: which server and local folder
// the job gets, when it may be added, and the adding itself (the job database, the real-time
// folders and the restart of the runner's workers). The dialog is a thin view over it.
//
// Every local folder, chosen or proposed from the server folder, is checked against the other
// jobs and the sync folder before it is taken; a refused one leaves the earlier choice.
class NewFolderJobController {
public:
    struct Choice {
        std::string entry;     // shown
        std::string value;     // stored
    };
    // The schedule choice, in list order.
    static const std::vector<Choice>& schedules();
    // The mode choice: its index is the job's sync type.
    static const std::vector<std::string>& modes();

    static const std::string ERROR_TITLE;       // "Error"
    static const std::string NO_PROPOSAL;       // the server folder's name is no local folder name
    static const std::string BOTH_REQUIRED;
    static const std::string NOT_ADDED;         // the job database refused the job

    // runner may be null: nothing can be added then.
    NewFolderJobController(DesktopRunner* runner, Ombrix::DesktopPrompts& prompts);

    // The selector's choice. An empty path changes nothing (false). Otherwise the server folder
    // is taken and a local folder is proposed under the sync folder; the proposal replaces the
    // local folder unless it is refused (the user is told, the local folder stays).
    bool remoteChosen(const std::string& serverFolder);
    // The folder chooser's choice: taken unless it meets another job or the sync folder (the
    // user is told why). An empty path changes nothing.
    bool localChosen(const std::string& folder);

    const std::string& remotePath() const { return remotePath_; }
    const std::string& localPath() const { return localPath_; }
    // Both folders are chosen.
    bool canAdd() const { return !remotePath_.empty() && !localPath_.empty(); }

    // The job as it would be stored with these choice indices (out of range counts as 0).
    FOOfflineJobData job(int scheduleIndex, int modeIndex) const;
    // "Add Folder": checks again, stores the job, refreshes the real-time folders and restarts the
    // runner's workers. True when the job was stored (the dialog ends with OK); false after the
    // user was told why not, with nothing changed.
    bool add(int scheduleIndex, int modeIndex);

private:
    FolderJobOverlap overlap() const;
    // The refusal of a local folder, told to the user; false when it is free.
    bool refused(const std::string& folder) const;
    void tell(const std::string& message) const;

    DesktopRunner* runner_;
    Ombrix::DesktopPrompts& prompts_;
    std::string remotePath_;
    std::string localPath_;
};

} // namespace Ombrix::Sync
