#include "FSAppRunnerDesktop.h"

namespace Ombrix::Sync {

Poco::Int64 FSAppRunnerDesktop::totalFiles() const
{
    const auto& db = runner_.getSyncDB();
    return db ? db->getTotalFSFiles() : 0;
}

Poco::Int64 FSAppRunnerDesktop::totalSize() const
{
    const auto& db = runner_.getSyncDB();
    return db ? db->getTotalFSSize() : 0;
}

} // namespace Ombrix::Sync
