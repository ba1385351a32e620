#include "OmbrixLocalFile.h"

#include <Util.h>

#include <atomic>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace Ombrix {

namespace {

// An unnamed file gets its name through its /proc entry, which needs no privilege (naming the
// descriptor itself does); without /proc mounted there is no way to name one.
bool procFdsVisible()
{
    static const bool visible = ::access("/proc/self/fd", X_OK) == 0;
    return visible;
}

} // namespace

OmbrixLocalFile::~OmbrixLocalFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OmbrixLocalFile::open(const std::string& path, std::int64_t offset)
{
    return openWith(path, O_WRONLY | O_CREAT | O_CLOEXEC | (offset < 0 ? O_TRUNC : 0), offset);
}

bool OmbrixLocalFile::create(const std::string& path)
{
    return openWith(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
}

bool OmbrixLocalFile::openWith(const std::string& path, int flags, std::int64_t offset)
{
    close();
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    m_fd = fd;
    m_unnamed = false;
    return true;
}

bool OmbrixLocalFile::openUnnamed(const std::string& folder)
{
    close();
#ifdef O_TMPFILE
    if (!procFdsVisible()) {
        errno = EOPNOTSUPP;
        return false;
    }
    int fd = -1;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_unnamed = true;
    return true;
#else
    (void)folder;
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool OmbrixLocalFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return Util::writeAll(m_fd, data, size);
}

bool OmbrixLocalFile::setTimes(std::int64_t epochSeconds)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const timeval times[2] = {{static_cast<time_t>(epochSeconds), 0}, {static_cast<time_t>(epochSeconds), 0}};
    return ::futimes(m_fd, times) == 0;
}

bool OmbrixLocalFile::linkAs(const std::string& path) { return linkAt(AT_FDCWD, path); }

bool OmbrixLocalFile::look(struct stat& info) const
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    return ::fstat(m_fd, &info) == 0;
}

bool OmbrixLocalFile::linkAt(int folder, const std::string& name)
{
    if (m_fd < 0 || !m_unnamed) {
        errno = EBADF;
        return false;
    }
    // Naming the descriptor itself spares the walk through /proc; the system allows it only to a
    // privileged caller or (newer kernels) to the opener of the file, and says ENOENT or EPERM else.
    static std::atomic<bool> byDescriptor{true};
    const bool tried = byDescriptor.load(std::memory_order_relaxed);
    if (tried) {
        if (::linkat(m_fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) {
            m_unnamed = false;
            return true;
        }
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    if (tried)
        byDescriptor.store(false, std::memory_order_relaxed); // refused, not a missing folder
    m_unnamed = false;
    return true;
}

bool OmbrixLocalFile::close()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    m_unnamed = false;
    // The descriptor is gone even when close reports an error; EINTR is no failed write.
    return ::close(fd) == 0 || errno == EINTR;
}

} // namespace Ombrix
