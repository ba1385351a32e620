#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// The schedules a folder job can have, as the choices show them and as the job database stores
// them. Index 7, real-time, is only ever shown for a job that already has it: the windows can
// take a job out of real-time mode but never put one into it.
class JobScheduleTable {
public:
    static constexpr int kRealtimeIndex = 7;
    static const std::string kRealtime;   // "realtime"

    // The entry shown at an index of the jobs page's choice: "Manual", "Every 30 mins",
    // "Every hour", ... "Automatically (Beta)". Empty outside 0..7.
    static std::string label(int index);
    // The stored text of an index ("manual" ... "24h", "realtime"); empty outside 0..7.
    static std::string schedule(int index);
    // The index of a stored text; a text that is not in the table shows as 0 ("Manual").
    static int indexOf(const std::string& schedule);

    // The entries the jobs page offers for a job with this schedule: 0..6, and 7 only when the
    // job is real-time.
    static std::vector<std::string> pageLabels(const std::string& schedule);

    // The schedule that picking an entry gives a job whose stored schedule is `current`. Entry 7
    // and an index that names no entry keep the current text.
    static std::string picked(int index, const std::string& current);
};

} // namespace Ombrix::Sync
