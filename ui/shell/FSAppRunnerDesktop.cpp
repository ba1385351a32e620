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

AdvancedValues FSAppRunnerDesktop::getAdvancedData()
{
    AdvancedValues v;
    runner_.getAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                            v.useWhiteProgressIcon);
    return v;
}

bool FSAppRunnerDesktop::setAdvancedData(const AdvancedValues& v)
{
    return runner_.setAdvancedData(v.host, v.port, v.user, v.password, v.syncFrequency, v.disableNotifications,
                                   v.useWhiteProgressIcon);
}

} // namespace Ombrix::Sync
