#pragma once

#include <string>

namespace Ombrix::Sync {

// The server operations the browser's file commands run on the main thread: the data store's
// pass-throughs to its connector. On false the reason waits in getLastError, which clears it.
class BrowserRemoteOps {
public:
    virtual ~BrowserRemoteOps() = default;

    virtual bool createFolder(const std::string& parentPath, const std::string& name) = 0;
    virtual bool renameOrMoveRemoteFile(const std::string& from, const std::string& to) = 0;
    virtual bool copyRemoteFile(const std::string& folder, const std::string& name, const std::string& destination) = 0;
    virtual bool deleteItem(const std::string& folder, const std::string& name) = 0;
    virtual bool lockFile(const std::string& path) = 0;
    virtual bool unlockFile(const std::string& path) = 0;
    virtual bool quickEdit(const std::string& quickEditFolder, const std::string& serverPath) = 0;
    virtual std::string getLastError() = 0;
};

} // namespace Ombrix::Sync
