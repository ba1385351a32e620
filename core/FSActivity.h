#pragma once

#include <Poco/DateTime.h>

#include <memory>
#include <string>

namespace Ombrix::Sync {

// One entry of the activity log the user reads: what the client did or what went wrong.
// A plain record; its users read and write the fields directly.
class FSActivity {
public:
    // Fixed underlying types: a stored row may carry any number, and reading it back must not be
    // undefined behaviour.
    enum Level : int {
        LEVEL_LOW = 1,
        LEVEL_NORMAL = 2,   // every entry the client creates
        LEVEL_HIGH = 3
    };

    enum Type : int {
        DOWNLOAD = 1,
        UPLOAD = 2,
        CONFLICT = 3,
        DELETE = 4,
        ERROR = 5,
        UPLOAD_ERROR = 6,
        SKIP = 7
    };

    // Stamped with the current time (UTC); id 0 until stored.
    FSActivity(int level, int type, const std::string& message, const std::string& fullPath,
               const std::string& friendly);
    // From a stored row; dateText is in sortable form, taken as UTC.
    FSActivity(int id, int level, int type, const std::string& message, const std::string& fullPath,
               const std::string& dateText, const std::string& friendly);
    FSActivity();

    // Conflicts, errors, upload errors and skips are listed apart and never trimmed.
    static bool isErrorType(int type);
    // "Upload", "Conflict", "Delete", "Error" (errors and upload errors), else "Download".
    static std::string typeLabel(int type);

    Poco::DateTime date;
    Level level = Level(0);
    Type type = Type(0);
    std::string message;
    std::string fullPath;
    int id = 0;
    std::string friendly;
};

using FSActivityPtr = std::shared_ptr<FSActivity>;

} // namespace Ombrix::Sync
