#pragma once

#include "CoreLockCommand.h"

namespace Ombrix::Sync {

// "/lock": a write lock on the server for a file inside the sync folder.
class CoreLock : public CoreLockCommand {
public:
    CoreLock() : CoreLockCommand("lock", "Lock") {}

protected:
    bool apply(Ombrix::OmbrixConnector& connector, const std::string& serverPath) override;
};

} // namespace Ombrix::Sync
