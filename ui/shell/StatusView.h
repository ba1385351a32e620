#pragma once

#include <string>

namespace Ombrix::Sync {

// The status window as the thread events and the timer drive it.
class StatusView {
public:
    virtual ~StatusView() = default;
    virtual void initOfflineJob(const std::string& title, int range) = 0;
    virtual void updateOfflineJob(const std::string& detail, int value) = 0;
    virtual void pulseOfflineJob(const std::string& detail) = 0;
    virtual void closeOfflineJob() = 0;
    // The 500 ms refresh of the status line.
    virtual void runTimer() = 0;
};

} // namespace Ombrix::Sync
