#pragma once

#include "RawDb.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <string>

namespace TestSupport {

// Activity rows of the local databases, dated in whole seconds after one fixed start.
inline Poco::DateTime activityTime(int secondsAfterBase)
{
    return Poco::DateTime(2024, 1, 1, 0, 0, 0) + Poco::Timespan(secondsAfterBase, 0);
}

inline std::string activityDate(int secondsAfterBase)
{
    return Poco::DateTimeFormatter::format(activityTime(secondsAfterBase), Poco::DateTimeFormat::SORTABLE_FORMAT);
}

// n rows of one type straight into the ACTIVITY table of the file, one second apart.
inline void insertActivityRows(const std::string& dbPath, int n, int type, int firstSecond = 0)
{
    RawDb raw(dbPath);
    raw.exec("BEGIN;");
    for (int i = 0; i < n; ++i)
        raw.exec("INSERT INTO ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) VALUES ('" +
                 activityDate(firstSecond + i) + "', 2, " + std::to_string(type) + ", 'bulk', 'p', 'w');");
    raw.exec("COMMIT;");
}

} // namespace TestSupport
