/*
 * Out-of-line default constructor and destructor of the folder job record.
 */
#include "FOOfflineJobData.h"

namespace Ombrix::Sync {

FOOfflineJobData::FOOfflineJobData() = default;

FOOfflineJobData::~FOOfflineJobData() = default;

} // namespace Ombrix::Sync
