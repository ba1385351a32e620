#include "FSMonitorBase.h"

#include "TraceLog.h"
#include "DirChangeNotification.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Ombrix::Sync {

namespace {

// A file was modified, an entry moved out or in, created or deleted, or the folder itself deleted.
constexpr std::uint32_t kWatchMask = IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF;
// The root also reports being moved away: its path then names nothing we watch.
constexpr std::uint32_t kRootMask = kWatchMask | IN_MOVE_SELF;
// Where a lost root would come back: a folder made or moved in, or that folder going too.
constexpr std::uint32_t kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::size_t kReadSize = 32768;
const char* const kMountTable = "/proc/self/mountinfo";

std::string hex(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", value);
    return buf;
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isAtOrBelow(const std::string& path, const std::string& top)
{
    if (top == "/")
        return !path.empty() && path[0] == '/';
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Mount points are listed with blanks, tabs, newlines and backslashes as octal escapes.
std::string unescapeMountPoint(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

FSMonitorBase::FSMonitorBase(const std::string& rootPath, Poco::NotificationQueue* queue, const std::string& logName,
                             const std::string& watchLogName)
    : thread_("Sync"), started_(true), rootPath_(rootPath), queue_(queue), log_(Poco::Logger::get(logName)),
      watchLog_(Poco::Logger::get(watchLogName))
{
    while (rootPath_.size() > 1 && rootPath_.back() == '/')
        rootPath_.pop_back();
}

FSMonitorBase::~FSMonitorBase()
{
    if (wakePipe_ && !stop_)
        shutdown();
}

bool FSMonitorBase::startup()
{
    OMBRIX_TRACE(log_, startLine_ + rootPath_);
    if (wakePipe_)
        return thread_.running();
    try {
        wakePipe_ = std::make_unique<Poco::Pipe>();
    } catch (const Poco::Exception&) {
        log_.error(log_.name() + ":: pipe creation failed!");
        return false;
    }
    try {
        thread_.start(*this);
        started_.wait();
        return true;
    } catch (const Poco::Exception& e) {
        log_.error(log_.name() + ":: start failed: " + e.displayText());
        return false;
    }
}

bool FSMonitorBase::shutdown()
{
    OMBRIX_TRACE(watchLog_, "Shutdown " + log_.name() + " Thread");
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
    OMBRIX_TRACE(watchLog_, log_.name() + " Thread exited");
    return true;
}

MonitorHealth FSMonitorBase::health() const
{
    std::lock_guard<std::mutex> lock(healthMutex_);
    return health_;
}

void FSMonitorBase::publishHealth()
{
    std::lock_guard<std::mutex> lock(healthMutex_);
    health_.running = inotifyFd_ >= 0 && !stop_;
    health_.rootLost = rootLost_;
    health_.watched = watchList_.size();
    health_.failedWatches = failed_.size();
    health_.watchLimitReached = limitReached_;
    health_.rootReturns = rootReturns_;
    health_.mountChanges = mountChanges_;
    watchCount_ = watchList_.size();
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
    // Whatever ended the loop, nothing is watched any more. Closing the descriptor drops every
    // watch at once (one by one, a large tree would hold up the owner's shutdown).
    watchList_.clear();
    removedWds_.clear();
    rootWd_ = -1;
    ancestorWd_ = -1;
    ancestorPath_.clear();
    if (mountsFd_ >= 0)
        ::close(mountsFd_);
    mountsFd_ = -1;
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
    inotifyFd_ = -1;
    publishHealth();
}

void FSMonitorBase::process()
{
    OMBRIX_TRACE(log_, "FS Linux Monitor process starting");
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ < 0) {
        log_.error("inotify init failed with errno " + std::to_string(errno));
        return;
    }
    // The mount table wakes poll() when anything is mounted or unmounted: a mount over a watched
    // folder hides it from its watch, an unmounted one takes its watches along.
    mountsFd_ = ::open(kMountTable, O_RDONLY | O_CLOEXEC);
    if (mountsFd_ < 0)
        watchLog_.warning(std::string("FSMonitor: mount table unreadable, mounts are not followed: ") +
                          std::strerror(errno));
    mounts_ = relevantMounts();
    setUpWatches();
    if (rootLost_)
        watchForRoot();
    publishHealth();
    while (!stop_) {
        if (!waitForEvents())
            break;
    }
}

void FSMonitorBase::setUpWatches()
{
    std::map<int, std::string> fresh;
    std::set<std::string> failed;
    bool limitReached = false;
    addWatches(rootPath_, fresh, failed, limitReached);
    rootWd_ = -1;
    for (const auto& [wd, path] : fresh) {
        if (path == rootPath_)
            rootWd_ = wd;
    }
    for (const auto& [wd, path] : watchList_) {
        if (!fresh.count(wd))
            unwatch(wd);
    }
    watchList_.swap(fresh);
    failed_.swap(failed);
    limitReached_ = limitReached;
    if (rootWd_ < 0 && failed_.count(rootPath_) == 0 && !stop_) {
        if (!rootLost_)
            watchLog_.warning("FSMonitor: the watched folder is gone, waiting for it to come back: " + rootPath_);
        rootLost_ = true;
    } else if (rootWd_ >= 0 && rootLost_) {
        rootLost_ = false;
        ++rootReturns_;
        dropAncestorWatch();
        log_.information("FSMonitor: the watched folder is back, watching it again: " + rootPath_);
    }
    // A set-up after the first one renews watches that missed or may have missed changes (events
    // lost, mounts changed, the root back): nothing the monitor saw before vouches for the tree.
    if (watchSetups_ > 0)
        widen(ScanScope::everything());
    // Health and count first: whoever sees the set-up counted sees its figures.
    publishHealth();
    ++watchSetups_;
    OMBRIX_TRACE(log_, "Watching: " + std::to_string(watchList_.size()) + " folders for changes");
}

void FSMonitorBase::addWatches(const std::string& top, std::map<int, std::string>& into,
                               std::set<std::string>& failed, bool& limitReached)
{
    std::vector<std::string> pending{top};
    while (!pending.empty() && !stop_) {
        const std::string path = std::move(pending.back());
        pending.pop_back();

        const std::uint32_t mask =
            (path == rootPath_ ? kRootMask : kWatchMask) | (watchAttributes_ ? IN_ATTRIB : 0u) | IN_ONLYDIR;
        const int wd = ::inotify_add_watch(inotifyFd_, path.c_str(), mask);
        if (wd < 0) {
            const int err = errno;
            switch (err) {
            case ENOENT:
            case ENOTDIR:
                // Gone (or no longer a folder) before its watch was added: nothing to watch.
                OMBRIX_TRACE(watchLog_, "addWatches: folder gone before it could be watched: " + path);
                break;
            case ENOSPC:
                watchLog_.error("addWatches: Possible watch limit reached. failed with errno " + std::to_string(err) +
                                " for " + path);
                limitReached = true;
                failed.insert(path);
                break;
            case ENAMETOOLONG:
                watchLog_.error("addWatches: path too long to watch: " + path);
                failed.insert(path);
                break;
            default:
                watchLog_.error("addWatches: watch failed with errno " + std::to_string(err) + " (" +
                                std::strerror(err) + ") for " + path);
                failed.insert(path);
                break;
            }
            continue;
        }
        // The same folder under a second path: watched once, and its folders are not walked again.
        if (!into.emplace(wd, path).second)
            continue;
        failed.erase(path);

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

void FSMonitorBase::removeWatches()
{
    if (inotifyFd_ >= 0) {
        for (const auto& [wd, path] : watchList_)
            unwatch(wd);
    }
    watchList_.clear();
    rootWd_ = -1;
    watchCount_ = 0;
}

void FSMonitorBase::forgetSubtree(const std::string& path)
{
    for (auto it = watchList_.begin(); it != watchList_.end();) {
        if (isAtOrBelow(it->second, path)) {
            unwatch(it->first);
            it = watchList_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = failed_.begin(); it != failed_.end();)
        it = isAtOrBelow(*it, path) ? failed_.erase(it) : std::next(it);
    if (failed_.empty())
        limitReached_ = false;
}

void FSMonitorBase::dropAncestorWatch()
{
    if (ancestorWd_ >= 0 && inotifyFd_ >= 0)
        unwatch(ancestorWd_);
    ancestorWd_ = -1;
    ancestorPath_.clear();
}

void FSMonitorBase::watchForRoot()
{
    // The deepest folder on the way to the root that exists now.
    const auto deepestAncestor = [this] {
        std::string ancestor = parentOf(rootPath_);
        while (ancestor != "/" && ancestor != "." && !isFolder(ancestor))
            ancestor = parentOf(ancestor);
        return ancestor;
    };
    // The root, or folders above it, may come or go while this runs (a whole chain of folders made
    // at once): a folder made below the watched one before its watch was in place sends that watch
    // nothing, so look again until what exists is what is watched. Bounded, since a folder may
    // keep coming and going; any change after the last round reaches the ancestor's watch.
    constexpr int kRounds = 64;
    for (int round = 0; round < kRounds && rootLost_ && !stop_; ++round) {
        if (isFolder(rootPath_)) {
            setUpWatches();
            if (!rootLost_) {
                postChange();
                return;
            }
        }
        const std::string ancestor = deepestAncestor();
        if (ancestor != ancestorPath_ || ancestorWd_ < 0) {
            dropAncestorWatch();
            const int wd = ::inotify_add_watch(inotifyFd_, ancestor.c_str(), kAncestorMask | IN_ONLYDIR);
            if (wd < 0) {
                watchLog_.error("FSMonitor: cannot watch " + ancestor + " for the return of " + rootPath_ +
                                ", errno " + std::to_string(errno));
                break;
            }
            ancestorWd_ = wd;
            ancestorPath_ = ancestor;
            OMBRIX_TRACE(watchLog_, "FSMonitor: waiting in " + ancestor + " for " + rootPath_);
        }
        if (!isFolder(rootPath_) && deepestAncestor() == ancestorPath_)
            break;
    }
    publishHealth();
}

std::string FSMonitorBase::relevantMounts() const
{
    char resolved[PATH_MAX];
    const std::string root = ::realpath(rootPath_.c_str(), resolved) ? std::string(resolved) : rootPath_;
    std::ifstream table(kMountTable);
    std::string line;
    std::string out;
    while (std::getline(table, line)) {
        // "id parent major:minor root mount-point options ..."
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        if (!(fields >> id >> parent >> device >> source >> point))
            continue;
        point = unescapeMountPoint(point);
        if (isAtOrBelow(point, root) || isAtOrBelow(root, point))
            out += id + " " + point + "\n";
    }
    return out;
}

bool FSMonitorBase::waitForEvents()
{
    pollfd fds[3] = {{inotifyFd_, POLLIN, 0}, {wakePipe_->readHandle(), POLLIN, 0}, {mountsFd_, POLLPRI, 0}};
    const int n = ::poll(fds, 3, -1);
    if (n < 0) {
        const int err = errno;
        if (err == EINTR)
            return true;
        watchLog_.error("iNotify: poll failed with errno " + std::to_string(err) + " (" + std::strerror(err) +
                        "), the folder is no longer watched");
        return false;
    }
    if (fds[1].revents != 0) {
        OMBRIX_TRACE(watchLog_, "iNotify: doselect time to die");
        return true;
    }
    if (fds[2].revents & (POLLPRI | POLLERR)) {
        std::string now = relevantMounts();
        if (now != mounts_) {
            // What a watched path leads to changed under its watches: a mount over a watched
            // folder hides its content from them, an unmounted one takes them along.
            mounts_ = std::move(now);
            ++mountChanges_;
            log_.information("FSMonitor: mounts changed at or below " + rootPath_ + ", renewing the watches");
            setUpWatches();
            if (rootLost_)
                watchForRoot();
            postChange();
        }
    }
    if ((fds[0].revents & POLLIN) == 0)
        return true;

    alignas(inotify_event) char buffer[kReadSize];
    const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
    if (length < 0) {
        const int err = errno;
        if (err == EINTR || err == EAGAIN)
            OMBRIX_TRACE(watchLog_, "iNotify: EINTR. Ignoring");
        else
            watchLog_.error("iNotify: read call failed with errno " + std::to_string(err));
        return true;
    }
    if (length == 0) {
        watchLog_.error("read call failed because buffer supplied is too small");
        return true;
    }
    const EventResult result = handleEvents(buffer, static_cast<std::size_t>(length));
    applyEvents(result);
    // After the new folders' watches are in place: a pass that takes this scope misses nothing
    // that happens in them later.
    widen(result.scope);
    if (result.notify)
        postChange();
    return true;
}

FSMonitorBase::EventResult FSMonitorBase::handleEvents(const char* buffer, std::size_t length) const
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
            result.scope = ScanScope::everything();
            continue;
        }
        if (ancestorWd_ >= 0 && event->wd == ancestorWd_) {
            // Beside the lost root: only a sign to look for the root again, not a change of ours.
            if (event->mask & IN_IGNORED)
                result.dropped.push_back(event->wd);
            result.ancestorChanged = true;
            continue;
        }
        if (event->mask & IN_IGNORED) {
            // The kernel dropped the watch (its folder is gone); nothing changed beyond the
            // deletion already reported, unless it was the root's.
            result.dropped.push_back(event->wd);
            if (rootWd_ >= 0 && event->wd == rootWd_) {
                result.rootLost = true;
                result.notify = true;
                result.scope = ScanScope::everything();
            } else {
                scopeOfDroppedWatch(event->wd, result.scope);
            }
            continue;
        }
        if (rootWd_ >= 0 && event->wd == rootWd_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
            result.rootLost = true;
            result.notify = true;
            result.scope = ScanScope::everything();
            continue;
        }
        if (event->mask & IN_UNMOUNT) {
            // The file system under a watched folder went away with its watches.
            result.rebuild = true;
            result.notify = true;
            result.scope = ScanScope::everything();
            continue;
        }
        scopeOfEvent(*event, name, result.scope);
        if ((event->mask & IN_ISDIR) && !name.empty()) {
            OMBRIX_TRACE(watchLog_, "iNotify: Directory changed, updating Watches");
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                result.changes.push_back(WatchChange{WatchChange::FolderIn, event->wd, name});
            else if (event->mask & IN_MOVED_FROM)
                result.changes.push_back(WatchChange{WatchChange::FolderOut, event->wd, name});
            else if (event->mask & IN_DELETE)
                result.changes.push_back(WatchChange{WatchChange::FolderGone, event->wd, name});
        }
        result.notify = true;
    }
    return result;
}

void FSMonitorBase::scopeOfEvent(const inotify_event& event, const std::string& name, ScanScope& scope) const
{
    if (scope.whole)
        return;
    const auto watched = watchList_.find(event.wd);
    if (watched == watchList_.end()) {
        // From a watch of ours removed meanwhile: about a folder that is no longer in the tree.
        if (removedWds_.count(event.wd) > 0)
            return;
        watchLog_.warning("iNotify: event for an unknown watch " + std::to_string(event.wd) +
                          ", the whole folder is looked at");
        scope = ScanScope::everything();
        return;
    }
    const std::string& folder = watched->second;
    if (event.mask & IN_DELETE_SELF) {
        // The folder itself went: its parent's entries tell what is left.
        if (folder != rootPath_)
            scope.folders.insert(parentOf(folder));
        return;
    }
    scope.folders.insert(folder);
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty())
        scope.subtrees.insert(folder + "/" + name);
}

void FSMonitorBase::scopeOfDroppedWatch(int wd, ScanScope& scope) const
{
    if (scope.whole || removedWds_.count(wd) > 0)
        return;
    const auto watched = watchList_.find(wd);
    if (watched == watchList_.end()) {
        watchLog_.warning("iNotify: unknown watch " + std::to_string(wd) + " dropped, the whole folder is looked at");
        scope = ScanScope::everything();
        return;
    }
    // A deleted folder's watch goes with it, and its parent heard of the deletion. A folder that
    // is still there has lost its watch for a reason of the kernel's: whatever happens in it now
    // goes unseen, and what happened may have.
    if (isFolder(watched->second)) {
        watchLog_.warning("iNotify: the watch of " + watched->second + " was dropped, the whole folder is looked at");
        scope = ScanScope::everything();
        return;
    }
    scope.folders.insert(parentOf(watched->second));
}

void FSMonitorBase::unwatch(int wd)
{
    ::inotify_rm_watch(inotifyFd_, wd);
    removedWds_.insert(wd);
}

void FSMonitorBase::widen(const ScanScope& scope)
{
    if (scope.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(scopeMutex_);
    scope_.add(scope);
    if (!scope_.whole && scope_.folders.size() + scope_.subtrees.size() > kMaxScopePaths)
        scope_ = ScanScope::everything();
}

ScanScope FSMonitorBase::takeScope()
{
    std::lock_guard<std::mutex> lock(scopeMutex_);
    return std::exchange(scope_, ScanScope::nothing());
}

void FSMonitorBase::applyEvents(const EventResult& result)
{
    bool ancestorChanged = result.ancestorChanged;
    bool rootLost = result.rootLost;
    for (int wd : result.dropped) {
        removedWds_.erase(wd);
        if (wd == ancestorWd_) {
            ancestorWd_ = -1;
            ancestorPath_.clear();
            ancestorChanged = true;
            continue;
        }
        watchList_.erase(wd);
        if (wd == rootWd_) {
            rootWd_ = -1;
            rootLost = true;
        }
    }
    if (rootLost && !rootLost_) {
        // Folders moved away with the root still carry watches under paths that name nothing.
        removeWatches();
        failed_.clear();
        limitReached_ = false;
        rootLost_ = true;
        watchLog_.warning("FSMonitor: the watched folder is gone, waiting for it to come back: " + rootPath_);
        watchForRoot();
        publishHealth();
        return;
    }
    if (rootLost_) {
        if (ancestorChanged)
            watchForRoot();
        publishHealth();
        return;
    }
    if (result.rebuild) {
        setUpWatches();
        if (rootLost_)
            watchForRoot();
        return;
    }
    for (const WatchChange& change : result.changes) {
        const auto it = watchList_.find(change.wd);
        if (it == watchList_.end())
            continue; // from a watch already gone
        const std::string path = it->second + "/" + change.name;
        switch (change.kind) {
        case WatchChange::FolderIn: {
            // Only the new folder's own subtree: walking the whole tree again for every new
            // folder costs in proportion to the tree, many times over when folders come one by one.
            const std::size_t failedBefore = failed_.size();
            addWatches(path, watchList_, failed_, limitReached_);
            // A folder left unwatched hides its changes from every later scope.
            if (failed_.size() > failedBefore)
                widen(ScanScope::everything());
            break;
        }
        case WatchChange::FolderOut:
            forgetSubtree(path);
            break;
        case WatchChange::FolderGone:
            // Its watches go with their own IN_IGNORED events; a refused one is simply gone.
            for (auto f = failed_.begin(); f != failed_.end();)
                f = isAtOrBelow(*f, path) ? failed_.erase(f) : std::next(f);
            break;
        }
    }
    publishHealth();
}

void FSMonitorBase::postChange()
{
    if (!queue_ || !queue_->empty())
        return;
    OMBRIX_TRACE(watchLog_, "iNotify: Enqueue Dir Change Notification");
    queue_->enqueueNotification(new DirChangeNotification);
}

} // namespace Ombrix::Sync
