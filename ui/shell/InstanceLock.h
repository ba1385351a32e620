#pragma once

#include <string>

namespace Ombrix::Sync {

// One running client per data folder: an advisory lock (flock) on ".instance.lock" in the data
// folder, held until the object is destroyed or the process ends (the system drops it even when
// the process is killed, so a crash never leaves a stale lock). Two clients on one data folder
// would share one database, one local port and one log.
class InstanceLock {
public:
    static const char* const kFileName;   // ".instance.lock"

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the folder's lock. False when another process holds it
    // (`holder` then names its process id when it could be read) or the lock file cannot be
    // opened (`error` says why).
    bool acquire(const std::string& dataFolder, std::string& holder, std::string& error);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace Ombrix::Sync
