#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

class FOOfflineJobData;

// What the job controls of the folder jobs page show for one job, or for none: one of three
// states (no job, a timed job, a real-time job). The page's view applies it as a whole.
struct JobViewState {
    // Where the last-run and statistics texts come from.
    enum class Texts {
        Empty,           // no job: both texts empty
        NotApplicable,   // a real-time job: "N/A" twice
        FromDatabase,    // a timed job: read afresh from the job database
    };

    // Null: the no-job state.
    static JobViewState of(const FOOfflineJobData* job);

    // An empty list keeps the choice's entries as they were (the no-job state only selects 0).
    std::vector<std::string> scheduleLabels;
    int scheduleIndex = 0;
    bool scheduleEnabled = false;
    // "All SubFolders" only shows the job's flag: never enabled.
    bool subFoldersTicked = false;
    bool remoteDeleteTicked = false;
    bool remoteDeleteEnabled = false;
    bool runNowEnabled = false;
    bool removeEnabled = false;
    Texts texts = Texts::Empty;
    // The texts themselves for Empty and NotApplicable.
    std::string lastRunText;
    std::string statsText;

    // The texts of a timed job from its fresh record and its entries' figures: "Not Run" or the
    // local time of the last run; "<folders> folders, <files> files, <size>".
    static std::string lastRunTextOf(const std::string& lastRunUtc);
    static std::string statsTextOf(int folders, int files, long bytes);
};

} // namespace Ombrix::Sync
