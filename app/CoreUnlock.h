#pragma once

#include "CoreLockCommand.h"

namespace Ombrix::Sync {

// "/unlock": the lock of a file inside the sync folder released on the server.
class CoreUnlock : public CoreLockCommand {
public:
    CoreUnlock() : CoreLockCommand("unlock", "Unlock") {}

protected:
    bool apply(Ombrix::OmbrixConnector& connector, const std::string& serverPath) override;
};

} // namespace Ombrix::Sync
