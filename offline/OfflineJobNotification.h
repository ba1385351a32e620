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
        // The user's answer to a job's question about deleting many items on the server (the
        // job names only its local folder): the deletions go, or the items come back from the
        // server; either way the job runs now.
        APPROVE_DELETIONS = 6,
        REFUSE_DELETIONS = 7,
    };
    using Ptr = Poco::AutoPtr<OfflineJobNotification>;

    explicit OfflineJobNotification(int command, const FOOfflineJobData& job = FOOfflineJobData(), int count = 0);
    ~OfflineJobNotification() override;

    int command;
    FOOfflineJobData job; // filled for ADD_JOB; the local folder for the answers
    int count = 0;        // the answers: how many deletions the question named
};

} // namespace Ombrix::Sync
