#include "FSMonitorBase.h"

#include "TraceLog.h"
#include "DirChangeNotification.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Ombrix::Sync {

namespace {

// A file was modified, an entry moved out or in, created or deleted, or the folder itself deleted.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF;
constexpr std::size_t kReadSize = 32768;

std::string hex(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

// Closes a descriptor at scope exit.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int fd_;
};

} // namespace

FSMonitorBase::FSMonitorBase(const std::string& rootPath, Poco::NotificationQueue* queue, const std::string& logName,
                             const std::string& watchLogName)
    : thread_("Sync"), started_(true), rootPath_(rootPath), queue_(queue), log_(Poco::Logger::get(logName)),
      watchLog_(Poco::Logger::get(watchLogName))
{
}

FSMonitorBase::~FSMonitorBase()
{
    if (wakePipe_ && !stop_)
        shutdown();
}

bool FSMonitorBase::startup()
{
    OMBRIX_TRACE(log_, "FS monitoring for changes for " + rootPath_);
    if (wakePipe_)
        return thread_.isRunning();
    try {
        wakePipe_ = std::make_unique<Poco::Pipe>();
    } catch (const Poco::Exception&) {
        log_.error("FSMonitor:: pipe creation failed!");
        return false;
    }
    try {
        thread_.start(*this);
        started_.wait();
        return true;
    } catch (const Poco::Exception& e) {
        log_.error("FSMonitor:: start failed: " + e.displayText());
        return false;
    }
}

bool FSMonitorBase::shutdown()
{
    OMBRIX_TRACE(watchLog_, "Shutdown FSMonitor Thread");
    stop_ = true;
    if (wakePipe_ && !wakeWritten_) {
        wakeWritten_ = true;
        try {
            wakePipe_->writeBytes("shutdown", 8);
        } catch (const Poco::Exception& e) {
            // The flag alone still ends the thread at its next wake-up.
            watchLog_.error("FSMonitor:: wake-up failed: " + e.displayText());
        }
    }
    thread_.join();
    if (wakePipe_)
        wakePipe_->close();
    OMBRIX_TRACE(watchLog_, "FSMonitor Thread exited");
    return true;
}

void FSMonitorBase::run()
{
    started_.set();
    try {
        process();
    } catch (const Poco::Exception& e) {
        log_.error("process Exception [" + e.displayText() + "] caught ");
    } catch (const std::exception& e) {
        log_.error(std::string("process Exception [") + e.what() + "] caught ");
    } catch (...) {
        log_.error("process unknown exception caught ");
    }
}

void FSMonitorBase::process()
{
    OMBRIX_TRACE(log_, "FS Linux Monitor process starting");
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC);
    if (inotifyFd < 0) {
        log_.error("inotify init failed with errno " + std::to_string(errno));
        return;
    }
    FdGuard guard(inotifyFd);
    setUpWatches(inotifyFd);
    while (!stop_) {
        const int result = waitForEvents(inotifyFd);
        if (result < 0)
            break;
        if (result == 10 && !stop_)
            setUpWatches(inotifyFd);
    }
    removeWatches(inotifyFd);
}

void FSMonitorBase::setUpWatches(int inotifyFd)
{
    std::map<int, std::string> fresh;
    addWatches(inotifyFd, rootPath_, fresh);
    for (const auto& [wd, path] : watchList_) {
        if (!fresh.count(wd))
            ::inotify_rm_watch(inotifyFd, wd);
    }
    watchList_.swap(fresh);
    watchCount_ = watchList_.size();
    ++watchSetups_;
    OMBRIX_TRACE(log_, "Watching: " + std::to_string(watchList_.size()) + " folders for changes");
}

void FSMonitorBase::addWatches(int inotifyFd, const std::string& root, std::map<int, std::string>& into)
{
    std::vector<std::string> pending{root};
    while (!pending.empty() && !stop_) {
        const std::string path = std::move(pending.back());
        pending.pop_back();

        const int wd = ::inotify_add_watch(inotifyFd, path.c_str(), kWatchMask | IN_ONLYDIR);
        if (wd < 0) {
            watchLog_.error("addWatches: Possible watch limit reached. failed with errno " + std::to_string(errno) +
                            " for " + path);
            continue;
        }
        // The same folder under a second path: watched once, and its folders are not walked again.
        if (!into.emplace(wd, path).second)
            continue;

        DIR* dir = ::opendir(path.c_str());
        if (!dir) {
            OMBRIX_TRACE(watchLog_, "addWatches: error listing children for : " + path);
            continue;
        }
        for (const dirent* entry = ::readdir(dir); entry && !stop_; entry = ::readdir(dir)) {
            const char* n = entry->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
                continue;
            std::string child = path + "/" + n;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat(child.c_str(), &st) != 0) {
                    OMBRIX_TRACE(watchLog_, "addWatches: exception processing : " + child);
                    continue;
                }
                isDir = S_ISDIR(st.st_mode);
            }
            // Links are not followed: what they lead to is not synchronised, and a link to a
            // folder above would have the walk go round for ever.
            if (isDir)
                pending.push_back(std::move(child));
        }
        ::closedir(dir);
    }
}

void FSMonitorBase::removeWatches(int inotifyFd)
{
    for (const auto& [wd, path] : watchList_)
        ::inotify_rm_watch(inotifyFd, wd);
    watchList_.clear();
    watchCount_ = 0;
}

int FSMonitorBase::waitForEvents(int inotifyFd)
{
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakePipe_->readHandle(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
        const int err = errno;
        if (err == EINTR)
            return 0;
        watchLog_.error("iNotify: poll failed with errno " + std::to_string(err));
        return -1;
    }
    if (fds[1].revents != 0) {
        OMBRIX_TRACE(watchLog_, "iNotify: doselect time to die");
        return 0;
    }
    if ((fds[0].revents & POLLIN) == 0)
        return 0;

    alignas(inotify_event) char buffer[kReadSize];
    const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
    if (length < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN)
            OMBRIX_TRACE(watchLog_, "iNotify: EINTR. Ignoring");
        else
            watchLog_.error("iNotify: read call failed with errno " + std::to_string(err));
        return 0;
    }
    if (length == 0) {
        watchLog_.error("read call failed because buffer supplied is too small");
        return 0;
    }
    const EventResult result = handleEvents(buffer, static_cast<std::size_t>(length));
    if (result.notify)
        postChange();
    return result.rebuild ? 10 : 0;
}

FSMonitorBase::EventResult FSMonitorBase::handleEvents(const char* buffer, std::size_t length)
{
    EventResult result;
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += sizeof(inotify_event) + event->len;
        if (offset > length)
            break;
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        OMBRIX_TRACE(watchLog_, "iNotify: changed: " + name + " WD: " + std::to_string(event->wd) + " Mask: 0x" +
                                    hex(event->mask));
        if (event->mask & IN_Q_OVERFLOW) {
            // Events were lost, folder creations among them perhaps: exactly when a scan and a
            // fresh set of watches are needed.
            watchLog_.warning("iNotify: event queue overflowed, rescan and recreate Watches");
            result.notify = true;
            result.rebuild = true;
            continue;
        }
        if (event->mask & IN_IGNORED) {
            // The kernel dropped the watch (its folder is gone); nothing changed beyond the
            // deletion already reported.
            watchList_.erase(event->wd);
            continue;
        }
        if (event->mask & IN_ISDIR) {
            if (!result.rebuild)
                OMBRIX_TRACE(watchLog_, "iNotify: Directory changed, recreate Watches");
            result.rebuild = true;
        }
        result.notify = true;
    }
    return result;
}

void FSMonitorBase::postChange()
{
    if (!queue_ || !queue_->empty())
        return;
    OMBRIX_TRACE(watchLog_, "iNotify: Enqueue Dir Change Notification");
    queue_->enqueueNotification(new DirChangeNotification);
}

} // namespace Ombrix::Sync
