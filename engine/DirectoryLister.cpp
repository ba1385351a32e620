/*
 * Gives the default listOpen, which ignores the held descriptor and lists by path, plus the single
 * shared lister of the real file system.
 */
#include "DirectoryLister.h"

#include "SystemDirectoryLister.h"

namespace Ombrix::Sync {

void DirectoryLister::listOpen(int /*folderFd*/, const std::string& path, std::vector<std::string>& names)
{
    list(path, names);
}

std::shared_ptr<DirectoryLister> DirectoryLister::system()
{
    // Made on the first call; every caller gets the same instance.
    static const std::shared_ptr<DirectoryLister> instance = std::make_shared<SystemDirectoryLister>();
    return instance;
}

} // namespace Ombrix::Sync
