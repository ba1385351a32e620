#pragma once

#include "FOOfflineJobData.h"

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace Ombrix::Sync {

// A command for the job scheduler's queue, posted by the application runner.
class OfflineJobNotification : public Poco::Notification {
public:
    enum Command {
        ADD_JOB = 0,          // run the carried job now (asked for by the user)
        STOP_ALL_JOBS = 4,    // stop the running job and drop the waiting ones
        RUN_MANUAL_JOBS = 5,  // run every job whose schedule is "manual"
    };
    using Ptr = Poco::AutoPtr<OfflineJobNotification>;

    explicit OfflineJobNotification(int command, const FOOfflineJobData& job = FOOfflineJobData());
    ~OfflineJobNotification() override;

    int command;
    FOOfflineJobData job; // filled only for ADD_JOB
};

} // namespace Ombrix::Sync
