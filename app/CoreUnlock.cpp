/*
 * Releases the file's lock on the server through the connector's unlockFile; returns true when the
 * server accepted it.
 */
#include "CoreUnlock.h"

#include "ombrixcbfs_Network.h"

namespace Ombrix::Sync {

bool CoreUnlock::apply(Ombrix::OmbrixConnector& connector, const std::string& serverPath)
{
    return connector.unlockFile(serverPath);
}

} // namespace Ombrix::Sync
