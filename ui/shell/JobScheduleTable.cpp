/*
 * Holds the eight schedule choices in one fixed table indexed by choice position. Label and
 * stored-text lookups return empty for indexes outside it.
 */
#include "JobScheduleTable.h"

#include <array>

namespace Ombrix::Sync {

namespace {

struct Row {
    const char* label;
    const char* schedule;
};

constexpr std::array<Row, 8> kRows{{
    {"Manual", "manual"},
    {"Every 30 mins", "30m"},
    {"Every hour", "1h"},
    {"Every 2 hours", "2h"},
    {"Every 4 hours", "4h"},
    {"Every 8 hours", "8h"},
    {"Every 24 hours", "24h"},
    {"Automatically (Beta)", "realtime"},
}};

bool inTable(int index)
{
    return index >= 0 && index < static_cast<int>(kRows.size());
}

} // namespace

const std::string JobScheduleTable::kRealtime = "realtime";

std::string JobScheduleTable::label(int index)
{
    return inTable(index) ? kRows[static_cast<std::size_t>(index)].label : std::string();
}

std::string JobScheduleTable::schedule(int index)
{
    return inTable(index) ? kRows[static_cast<std::size_t>(index)].schedule : std::string();
}

int JobScheduleTable::indexOf(const std::string& schedule)
{
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (schedule == kRows[i].schedule)
            return static_cast<int>(i);
    // Unknown or empty schedules map to 0, the manual entry, instead of failing.
    return 0;
}

std::vector<std::string> JobScheduleTable::pageLabels(const std::string& schedule)
{
    std::vector<std::string> labels;
    // Example: for "1h" count is 7, giving labels 0..6; for "realtime" count is 8, so the last
    // label is added too.
    const int count = schedule == kRealtime ? kRealtimeIndex + 1 : kRealtimeIndex;
    for (int i = 0; i < count; ++i)
        labels.push_back(label(i));
    return labels;
}

std::string JobScheduleTable::picked(int index, const std::string& current)
{
    // Entry 7 returns current unchanged, so a real-time job stays "realtime" and any other job
    // never becomes real-time.
    if (!inTable(index) || index == kRealtimeIndex)
        return current;
    return schedule(index);
}

} // namespace Ombrix::Sync
