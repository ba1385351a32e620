#pragma once

#include <Poco/Logger.h>

#include <string>

namespace Ombrix::Sync::OfflineJobNames {

// The loggers and the names the job run's steps share.
inline Poco::Logger& jobLog() { return Poco::Logger::get("OfflineJobActivity"); }
inline Poco::Logger& syncLog() { return Poco::Logger::get("Sync"); }
// Who the run's own activity rows name.
inline const std::string kWho = "Didar Edaz";
// The activities of local items a run leaves alone, each reported once while it stays so.
inline const std::string kLinkSkipped = "Skipping symbolic link: the job neither follows nor replaces it";
inline const std::string kUnreadable = "Could not read this item, it is left as it is";
inline const std::string kOtherKind = "Skipping item that is a file on one side and a folder on the other";
inline const std::string kNotCompared =
    "Could not compare this file with the server's file of the same name: both are left as they are";
// The file time recorded for a local file that is not the version the job recorded (the server's
// version went beside it as a conflict copy): no file time ever reads so, so it counts as changed.
inline const std::string kNotThisVersion = "not synced";

} // namespace Ombrix::Sync::OfflineJobNames
