#pragma once

#include "JobViewState.h"

#include <functional>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// What the folder jobs page needs of its window: the job list, the job controls and a busy
// notice. Texts are UTF-8.
class FolderJobsView {
public:
    virtual ~FolderJobsView() = default;

    // Replaces every row of the job list.
    virtual void showRows(const std::vector<std::string>& rows) = 0;
    virtual void selectRow(int index) = 0;
    // The job controls as a whole: choice, boxes, buttons (not the two texts).
    virtual void showJobState(const JobViewState& state) = 0;
    // The last-run and statistics texts, shown as plain text at once.
    virtual void showTexts(const std::string& lastRun, const std::string& stats) = 0;
    // Puts the "Remote Delete" box back when the user did not confirm.
    virtual void setRemoteDeleteTicked(bool ticked) = 0;
    // Runs work while a busy notice with the text is up.
    virtual void whileBusy(const std::string& text, const std::function<void()>& work) = 0;
};

} // namespace Ombrix::Sync
