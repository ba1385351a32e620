/*
 * Opens folders below a sync root one path component at a time with openat and O_NOFOLLOW, making
 * missing components, and caches up to kKept resulting handles keyed by relative path. open hands
 * out shared Folder objects holding the descriptor and the device number, so a caller's handle
 * stays usable after the cache drops its own entry.
 */
#include "PlacementFolders.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

int openFolderAt(int at, const char* name)
{
    int fd = -1;
    do {
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

PlacementFolders::PlacementFolders(std::string root) : root_(std::move(root)) {}

std::shared_ptr<const PlacementFolders::Folder> PlacementFolders::open(const std::string& relFolder)
{
    const auto known = open_.find(relFolder);
    if (known != open_.end())
        return known->second;
    // The sync folder itself is where the user put it, a link or not.
    FileDescriptor at(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return nullptr;
    std::size_t start = 0;
    while (start < relFolder.size()) {
        const std::size_t slash = relFolder.find('/', start);
        const std::size_t end = slash == std::string::npos ? relFolder.size() : slash;
        const std::string part = relFolder.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return nullptr;
        int next = openFolderAt(at.get(), part.c_str());
        // A missing component is made and then opened again; EEXIST also covers another process
        // making it in between.
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return nullptr;
            next = openFolderAt(at.get(), part.c_str());
        }
        // A link here gives ENOTDIR or ELOOP: it is never followed.
        if (next < 0)
            return nullptr;
        // Each step opens relative to the previous folder's descriptor, so the path string is
        // never resolved again as a whole.
        at.reset(next);
        // Past the last component, end equals the size, so start goes beyond it and the loop ends;
        // an empty relFolder skips the loop and yields the root.
        start = end + 1;
    }
    struct stat info {};
    if (::fstat(at.get(), &info) != 0 || !S_ISDIR(info.st_mode))
        return nullptr;
    // The cache is emptied all at once when it reaches kKept entries rather than trimmed one by
    // one; callers still holding a Folder keep it.
    if (open_.size() >= kKept)
        open_.clear();
    auto folder = std::make_shared<const Folder>(at.release(), info.st_dev);
    open_.emplace(relFolder, folder);
    return folder;
}

} // namespace Ombrix::Sync
