#include "DirectoryLister.h"

#include "SystemDirectoryLister.h"

namespace Ombrix::Sync {

std::shared_ptr<DirectoryLister> DirectoryLister::system()
{
    static const std::shared_ptr<DirectoryLister> instance = std::make_shared<SystemDirectoryLister>();
    return instance;
}

} // namespace Ombrix::Sync
