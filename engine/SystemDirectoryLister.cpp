#include "SystemDirectoryLister.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>

namespace Ombrix::Sync {

void SystemDirectoryLister::list(const std::string& path, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) {
        const int err = errno;
        if (err == ENOTDIR)
            throw Poco::FileException("Not a directory: " + path);
        throw Poco::FileException(path + ": " + std::strerror(err), err);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) {
                const int err = errno;
                throw Poco::FileException("listing broke off in " + path + ": " + std::strerror(err), err);
            }
            return;
        }
        const char* n = entry->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')))
            continue;
        names.emplace_back(n);
    }
}

} // namespace Ombrix::Sync
