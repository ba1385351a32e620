/*
 * Builds the scheduler's queue command, keeping the command code, the carried job and the deletion
 * count.
 */
#include "OfflineJobNotification.h"

namespace Ombrix::Sync {

OfflineJobNotification::OfflineJobNotification(int commandArg, const FOOfflineJobData& jobArg, int countArg)
    : command(commandArg), job(jobArg), count(countArg)
{
}

OfflineJobNotification::~OfflineJobNotification() = default;

} // namespace Ombrix::Sync
