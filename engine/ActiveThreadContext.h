#pragma once

#include "FileState.h"
#include "PlacementFolders.h"

#include <FSSyncRecord.h>

#include <memory>
#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// One transfer job: what to move, in which direction, with which lent connector, and how it
// ended. Copied into the job's thread and back out with its result.
class ActiveThreadContext {
public:
    enum Mode { UPLOAD = 0, DOWNLOAD = 1 };

    ActiveThreadContext() = default;
    ActiveThreadContext(const ActiveThreadContext&) = default;
    ActiveThreadContext& operator=(const ActiveThreadContext&) = default;
    // A job handed to the pool moves along with its record instead of being copied.
    ActiveThreadContext(ActiveThreadContext&&) = default;
    ActiveThreadContext& operator=(ActiveThreadContext&&) = default;
    virtual ~ActiveThreadContext() = default;

    int mode = UPLOAD;
    // Upload: the server folder to upload into; download: the item's server path.
    std::string remotePath;
    // Upload: the local file to send; download: the local file to write.
    std::string localPath;
    std::shared_ptr<Ombrix::OmbrixConnector> connector;
    bool chunked = false;
    FSSyncRecord record;
    // Remote file name and temporary target for the downloads of owners other than the worker.
    std::string name;
    std::string tempPath;
    bool isFolder = false;
    int connectorIndex = -1;
    // Download: a place in the sync folder the file goes to straight away while its name is free
    // there (`firstName` in `firstFolder`), else to `localPath`; `placedFirst` tells which, and
    // `placedState` how the file looked as it went in.
    std::shared_ptr<const PlacementFolders::Folder> firstFolder;
    std::string firstName;
    bool placedFirst = false;
    FileState placedState;
    bool result = false;
    std::string error;
};

} // namespace Ombrix::Sync
