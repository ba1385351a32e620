#include "OfflineJobNotification.h"

namespace Ombrix::Sync {

OfflineJobNotification::OfflineJobNotification(int commandArg, const FOOfflineJobData& jobArg)
    : command(commandArg), job(jobArg)
{
}

OfflineJobNotification::~OfflineJobNotification() = default;

} // namespace Ombrix::Sync
