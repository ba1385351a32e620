#pragma once

#include <string>

namespace Ombrix::Sync {

// The folder step of start-up (data, quick-edit and temporary folder): a folder that exists keeps
// its permissions; a missing one is created with its missing parents, and everything created here
// is restricted to the owner (0700, set in-process). False, with the reason, when the folder is not
// there afterwards or a step threw.
bool ensureOwnerFolder(const std::string& path, std::string& error);

} // namespace Ombrix::Sync
