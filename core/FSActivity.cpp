#include "FSActivity.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>

namespace Ombrix::Sync {

FSActivity::FSActivity(int level, int type, const std::string& message, const std::string& fullPath,
                       const std::string& friendly)
    : level(Level(level)), type(Type(type)), message(message), fullPath(fullPath), friendly(friendly)
{
}

FSActivity::FSActivity(int id, int level, int type, const std::string& message,
                       const std::string& fullPath, const std::string& dateText,
                       const std::string& friendly)
    : level(Level(level)), type(Type(type)), message(message), fullPath(fullPath), id(id),
      friendly(friendly)
{
    // A row with a damaged date must still be listable; it shows at the start of the epoch
    // rather than posing as the newest entry.
    int tzd = 0;
    Poco::DateTime parsed;
    // The parser accepts partial text; only a date that reads back the same is taken.
    const std::string& format = Poco::DateTimeFormat::SORTABLE_FORMAT;
    if (Poco::DateTimeParser::tryParse(format, dateText, parsed, tzd) &&
        dateText.rfind(Poco::DateTimeFormatter::format(parsed, format), 0) == 0) {
        date = parsed;
    } else {
        date = Poco::DateTime(Poco::Timestamp(0));
        Poco::Logger::get("Sync").warning("Activity " + std::to_string(id) +
                                          " has an unreadable date: " + dateText);
    }
}

FSActivity::FSActivity() = default;

bool FSActivity::isErrorType(int type)
{
    return type == CONFLICT || type == ERROR || type == UPLOAD_ERROR || type == SKIP;
}

std::string FSActivity::typeLabel(int type)
{
    switch (type) {
    case UPLOAD:
        return "Upload";
    case CONFLICT:
        return "Conflict";
    case DELETE:
        return "Delete";
    case ERROR:
    case UPLOAD_ERROR:
        return "Error";
    default:
        return "Download";
    }
}

} // namespace Ombrix::Sync
