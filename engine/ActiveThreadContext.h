#pragma once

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
    bool result = false;
    std::string error;
};

} // namespace Ombrix::Sync
