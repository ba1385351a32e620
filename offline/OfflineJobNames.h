#pragma once

#include <Poco/Logger.h>

#include <string>

namespace Ombrix::Sync::OfflineJobNames {

// The loggers and the names the job run's steps share.
inline Poco::Logger& jobLog() { return Poco::Logger::get("OfflineJobActivity"); }
inline Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }
// Who the run's own activity rows name.
inline const std::string kWho = "Didar Edaz";

} // namespace Ombrix::Sync::OfflineJobNames
