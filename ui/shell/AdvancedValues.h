#pragma once

#include <string>

namespace Ombrix::Sync {

// The values of the settings file that the settings dialog's "Advanced" page reads and writes
// through the runner (getAdvancedData, setAdvancedData).
struct AdvancedValues {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    int syncFrequency = 120;
    bool disableNotifications = false;
    bool useWhiteProgressIcon = false;
};

} // namespace Ombrix::Sync
