/*
 * Takes an exclusive, non-blocking flock on a lock file in the data folder and keeps the
 * descriptor open for the object's lifetime. It also writes this process id into the file, so that
 * a second start can report it.
 */
#include "InstanceLock.h"

#include "Util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace Ombrix::Sync {

const char* const InstanceLock::kFileName = ".instance.lock";

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InstanceLock::acquire(const std::string& dataFolder, std::string& holder, std::string& error)
{
    // Acquiring again on an object that already holds a lock returns true without looking at
    // dataFolder.
    if (fd_ >= 0)
        return true;
    const std::string path = Ombrix::Util::addEndingSeparator(dataFolder) + kFileName;
    // O_NOFOLLOW refuses a symbolic link at the lock path; O_CLOEXEC keeps the descriptor out of
    // child processes after exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EWOULDBLOCK) {
            char buffer[32] = {};
            const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
            holder = n > 0 ? Ombrix::Util::trim(std::string(buffer, static_cast<std::size_t>(n))) : std::string();
        } else {
            error = path + ": " + std::strerror(reason);
        }
        ::close(fd);
        return false;
    }
    // The holder's process id, for the message a second start shows.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The file is emptied first, so a shorter id does not leave digits of an older, longer one
    // behind.
    if (::ftruncate(fd, 0) == 0)
        Ombrix::Util::writeAll(fd, pid.data(), pid.size());
    fd_ = fd;
    return true;
}

} // namespace Ombrix::Sync
