#pragma once

#include <string>

namespace Ombrix::Sync {

// Whether any process this user can see holds a file at or below `folder` open, or works in it
// (its current folder), as /proc shows them. A folder an editor still has a hand in is not to be
// removed. A /proc that cannot be read at all counts as "in use".
bool isOpenByAnyProcess(const std::string& folder);

} // namespace Ombrix::Sync
