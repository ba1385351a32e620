/*
 * Locks the file on the server through the connector's lockFile, passing 0 as its second argument.
 */
#include "CoreLock.h"

#include "ombrixcbfs_Network.h"

namespace Ombrix::Sync {

bool CoreLock::apply(Ombrix::OmbrixConnector& connector, const std::string& serverPath)
{
    return connector.lockFile(serverPath, 0);
}

} // namespace Ombrix::Sync
