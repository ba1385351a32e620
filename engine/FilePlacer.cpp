#include "FilePlacer.h"

#include "FileDescriptor.h"

#include <TemporaryNotes.h>

#include <FileNameFit.h>
#include <Util.h>

#include <mutex>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Ombrix::Sync {

namespace {


std::string errorText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}


// The test hook.
struct PlacementState {
    std::mutex mutex;
    std::function<void(const std::string&)> beforeReplace;
};

PlacementState& state()
{
    static PlacementState shared;
    return shared;
}

void beforeReplace(const std::string& target)
{
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hook = state().beforeReplace;
    }
    if (hook)
        hook(target);
}

// Past this many taken names something else is wrong.
constexpr int kMostTemporaryNames = 100;

// The hidden name beside `target` for attempt `attempt` (from 1), fitted to the file system's
// limit; empty when no name fits.
std::string temporaryPath(const std::string& target, int attempt)
{
    std::string marker = "." + std::to_string(::getpid());
    if (attempt > 1)
        marker += "-" + std::to_string(attempt);
    const std::string name = fitFileName(".", nameOf(target), marker + ".part");
    return name.empty() ? std::string() : folderOf(target) + "/" + name;
}

// Copies the source to a new hidden file in the target's folder (same permission bits and times,
// flushed to disk), then moves that file to the target. The target is untouched on every failure.
// A name taken by a file a crash left behind (even one of an earlier run under the same process
// id) is passed over for the next free one.
FilePlacer::Outcome copyAcross(const std::string& source, const struct stat& sourceInfo, const std::string& target,
                               bool replace, std::string& error, const FilePlacer::TargetCheck& stillReplaceable)
{
    std::string temp;
    int created = -1;
    for (int attempt = 1; attempt <= kMostTemporaryNames && created < 0; ++attempt) {
        temp = temporaryPath(target, attempt);
        if (temp.empty()) {
            error = "no temporary name fits beside " + target;
            return FilePlacer::Outcome::Failed;
        }
        // Noted before it is made: only a name the client noted is ever removed as its leftover.
        if (!TemporaryNotes::note(temp)) {
            if (errno == EEXIST)
                continue;
            error = "cannot note the temporary name " + temp;
            return FilePlacer::Outcome::Failed;
        }
        created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (created < 0) {
            const int code = errno;
            TemporaryNotes::forget(temp);
            if (code != EEXIST) {
                error = errorText("cannot create " + temp, code);
                return FilePlacer::Outcome::Failed;
            }
        }
    }
    if (created < 0) {
        error = "no free temporary name beside " + target;
        return FilePlacer::Outcome::Failed;
    }
    FileDescriptor out(created);
    TemporaryNotes::identify(temp, out.get());
    const auto fail = [&](const std::string& what, int code) {
        error = errorText(what, code);
        // The file as this placement leaves it: only then is it provably the one to remove.
        TemporaryNotes::identify(temp, out.get());
        ::close(out.release());
        TemporaryNotes::discard(temp);
        return FilePlacer::Outcome::Failed;
    };
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0)
        return fail("cannot open the downloaded copy", errno);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot read the downloaded copy", errno);
        }
        if (n == 0)
            break;
        if (!Ombrix::Util::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n)))
            return fail("cannot write " + temp, errno);
    }
    if (::fchmod(out.get(), sourceInfo.st_mode & 07777) != 0)
        return fail("cannot set the permissions of " + temp, errno);
    const struct timespec times[2] = {sourceInfo.st_atim, sourceInfo.st_mtim};
    if (::futimens(out.get(), times) != 0)
        return fail("cannot set the time of " + temp, errno);
    if (::fsync(out.get()) != 0)
        return fail("cannot flush " + temp, errno);
    // Written whole: a leftover of a later kill is the file as it is now.
    TemporaryNotes::identify(temp, out.get());
    if (::close(out.release()) != 0) {
        const int code = errno;
        TemporaryNotes::discard(temp);
        error = errorText("cannot write " + temp, code);
        return FilePlacer::Outcome::Failed;
    }
    if (replace) {
        // The copy of a large file takes a while: the user may have edited the target meanwhile.
        beforeReplace(target);
        if (stillReplaceable && !stillReplaceable()) {
            TemporaryNotes::discard(temp);
            return FilePlacer::Outcome::TargetChanged;
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int code = errno;
            TemporaryNotes::discard(temp);
            error = errorText("cannot move the new file into place", code);
            return FilePlacer::Outcome::Failed;
        }
        TemporaryNotes::forget(temp);
    } else {
        const bool linked = ::link(temp.c_str(), target.c_str()) == 0;
        const int code = errno;
        // The link changed the file's change time.
        if (linked)
            TemporaryNotes::renew(temp);
        // Linked or not, the hidden name goes (the target keeps the file).
        TemporaryNotes::discard(temp);
        if (!linked) {
            if (code == EEXIST)
                return FilePlacer::Outcome::TargetExists;
            error = errorText("cannot move the new file into place", code);
            return FilePlacer::Outcome::Failed;
        }
    }
    TemporaryNotes::discard(source);
    return FilePlacer::Outcome::Placed;
}

} // namespace

FilePlacer::Outcome FilePlacer::place(const std::string& source, const std::string& target, bool replace,
                                      std::string& error, const TargetCheck& stillReplaceable)
{
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) {
        error = errorText("the downloaded copy " + source + " is missing", errno);
        return Outcome::Failed;
    }
    return place(source, info, target, replace, error, stillReplaceable);
}

FilePlacer::Outcome FilePlacer::place(const std::string& source, const struct stat& info, const std::string& target,
                                      bool replace, std::string& error, const TargetCheck& stillReplaceable,
                                      bool* renamed)
{
    if (renamed)
        *renamed = false;
    // A source that is itself a noted hidden name (a folder job's download) no longer is one.
    const auto moved = [renamed, &source] {
        TemporaryNotes::forget(source);
        if (renamed)
            *renamed = true;
        return Outcome::Placed;
    };
    if (!S_ISREG(info.st_mode)) {
        error = "the downloaded copy " + source + " is not a plain file";
        return Outcome::Failed;
    }
    if (replace) {
        // The source's own device tells whether a rename can do it.
        struct stat targetFolder {};
        if (::stat(folderOf(target).c_str(), &targetFolder) == 0 && targetFolder.st_dev == info.st_dev) {
            beforeReplace(target);
            if (stillReplaceable && !stillReplaceable())
                return Outcome::TargetChanged;
            if (::rename(source.c_str(), target.c_str()) == 0)
                return moved();
            if (errno != EXDEV) {
                error = errorText("cannot move the new file into place", errno);
                return Outcome::Failed;
            }
        }
        return copyAcross(source, info, target, true, error, stillReplaceable);
    }
    beforeReplace(target);
    // A rename that refuses a taken name places the file in one call where the file system knows
    // that rename; a hard link refuses a taken name as well, where it does not.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return moved();
    if (errno == EEXIST)
        return Outcome::TargetExists;
    if (errno == EXDEV)
        return copyAcross(source, info, target, false, error, {});
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EPERM) {
        error = errorText("cannot move the new file into place", errno);
        return Outcome::Failed;
    }
    if (::link(source.c_str(), target.c_str()) == 0) {
        TemporaryNotes::renew(source);
        TemporaryNotes::discard(source);
        return moved();
    }
    if (errno == EEXIST)
        return Outcome::TargetExists;
    if (errno != EXDEV && errno != EPERM && errno != ENOTSUP) {
        error = errorText("cannot move the new file into place", errno);
        return Outcome::Failed;
    }
    return copyAcross(source, info, target, false, error, {});
}

bool FilePlacer::staysInside(const std::string& root, const std::string& relPath)
{
    if (relPath.empty() || relPath.front() == '/')
        return false;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relPath.size()) {
        const auto slash = relPath.find('/', start);
        const std::string part = relPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
            return false;
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string path = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        path += "/" + parts[i];
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT; // the rest is made by us, as folders
        if (!S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

std::string FilePlacer::setAside(const std::string& path)
{
    for (int attempt = 1; attempt <= kMostTemporaryNames; ++attempt) {
        const std::string aside = temporaryPath(path, attempt);
        if (aside.empty())
            return {};
        // Noted with the identity of the file about to step aside, before it does.
        if (!TemporaryNotes::noteMoving(aside, path)) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        // The rename changed the file's change time: the note takes it anew.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            TemporaryNotes::renew(aside);
            return aside;
        }
        int code = errno;
        if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
            // A file system without a rename that refuses a taken name.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0)
                code = EEXIST;
            else if (errno == ENOENT && ::rename(path.c_str(), aside.c_str()) == 0) {
                TemporaryNotes::renew(aside);
                return aside;
            }
            else {
                code = errno;
            }
        }
        TemporaryNotes::forget(aside);
        if (code != EEXIST) {
            errno = code;
            return {};
        }
    }
    return {};
}

void FilePlacer::releaseAside(const std::string& asidePath) { TemporaryNotes::forget(asidePath); }

void FilePlacer::setBeforeReplaceHook(std::function<void(const std::string& target)> hook)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().beforeReplace = std::move(hook);
}

} // namespace Ombrix::Sync
