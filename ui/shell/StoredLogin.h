#pragma once

#include "RecordMap.h"

namespace Ombrix::Sync {

// Whether the settings hold a login to try at start: a first map with a non-empty "url", a
// non-empty "profile", and a non-empty "password" or "devauthcode".
bool hasStoredCredentials(const RecordList& settings);

} // namespace Ombrix::Sync
