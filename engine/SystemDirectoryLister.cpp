/*
 * Lists a folder's entry names, other than "." and "..", either by path or through an already open
 * descriptor, and appends them to the caller's vector without clearing it. Both ways end in
 * readNames. closedir runs through the unique_ptr deleter on every exit, a throw included.
 */
#include "SystemDirectoryLister.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <memory>

namespace Ombrix::Sync {

namespace {

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

void readNames(const Folder& dir, const std::string& path, std::vector<std::string>& names)
{
    for (;;) {
        // readdir returns null both at the end of a listing and on an error. Only a nonzero errno
        // after a null marks the error, so errno has to be cleared first.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                // errno is saved before the message is built, since building the message may
                // change it.
                const int err = errno;
                throw Poco::FileException("listing broke off in " + path + ": " + std::strerror(err), err);
            }
            return;
        }
        const char* n = entry->d_name;
        // Skips exactly "." and "..". Names such as ".hidden" or "..x" are kept.
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        names.emplace_back(n);
    }
}

} // namespace

void SystemDirectoryLister::list(const std::string& path, std::vector<std::string>& names)
{
    Folder dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        const int err = errno;
        // ENOTDIR gets its own message and no error code.
        if (err == ENOTDIR)
            throw Poco::FileException("Not a directory: " + path);
        throw Poco::FileException(path + ": " + std::strerror(err), err);
    }
    readNames(dir, path, names);
}

void SystemDirectoryLister::listOpen(int folderFd, const std::string& path, std::vector<std::string>& names)
{
    // A copy of the descriptor of its own, which the listing closes; the caller keeps its own.
    const int own = folderFd >= 0 ? ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0) : -1;
    Folder dir(own >= 0 ? ::fdopendir(own) : nullptr, &::closedir);
    if (!dir) {
        // fdopendir failed, so the copied descriptor is still open here and must be closed. The
        // listing then falls back to opening the folder by path.
        if (own >= 0)
            ::close(own);
        list(path, names);
        return;
    }
    readNames(dir, path, names);
}

} // namespace Ombrix::Sync
