// The activity log as XML text for readers outside the client.

#include "FSSyncDB.h"

#include "SqlConnection.h"
#include "SqlStatement.h"
#include "Util.h"

#include <Poco/DateTime.h>
#include <Poco/Timespan.h>

#include <algorithm>

namespace Ombrix::Sync {

namespace {

const std::string kEmpty = "<activities></activities>";

// ?1 is the filter's value; -1 selects every row.
std::string countSql(const char* column)
{
    return std::string("SELECT COUNT(*) FROM ACTIVITY WHERE (?1 = -1 OR ") + column + " = ?1);";
}

std::string rowsSql(const char* column)
{
    return std::string("SELECT ITEMID, LEVEL, TYPE, MESSAGE, FULLPATH, DATE, FRIENDLY FROM ACTIVITY WHERE (?1 = -1 "
                       "OR ") +
           column + " = ?1) ORDER BY DATE DESC, ITEMID DESC LIMIT ?2 OFFSET ?3;";
}

std::string element(const char* name, const std::string& text)
{
    return std::string("<") + name + ">" + text + "</" + name + ">";
}

// Runs the listing of `column` = `value` and writes each row with `writeRow`, which answers
// false to end the list early.
template <typename WriteRow>
std::string activityXml(Ombrix::Sql::SqlConnection& db, const char* column, int value, int start, int count,
                        WriteRow&& writeRow)
{
    const Poco::Int64 total = db.scalarInt64(countSql(column), value);
    std::string xml = "<activities><meta> <total>" + std::to_string(total) + "</total></meta>";
    Ombrix::Sql::SqlStatement rows = db.query(rowsSql(column), value, count < 1 ? -1 : count, std::max(start, 0));
    while (rows.next()) {
        const FSActivity activity(rows.getInt(0), rows.getInt(1), rows.getInt(2), rows.getString(3),
                                  FSSyncDB::convertToNativePath(rows.getString(4)), rows.getString(5),
                                  rows.getString(6));
        if (!writeRow(activity, xml))
            break;
    }
    return xml + "</activities>";
}

} // namespace

std::string FSSyncDB::activityCollectionGetXML(int source, int start, int count)
{
    // The table keeps no source of its own: the source of an entry is what it reports, its type.
    return guarded(kEmpty, "", [&](Ombrix::Sql::SqlConnection& c) {
        return activityXml(c, "TYPE", source, start, count, [](const FSActivity& a, std::string& xml) {
            xml += "<activity>" + element("when", Util::xmlEscape(Util::localTimeStrFromUTCTime(a.date.utcTime()))) +
                   element("type", FSActivity::typeLabel(a.type)) + element("level", std::to_string(a.level)) +
                   element("id", std::to_string(a.id)) + element("message", Util::xmlEscape(a.message)) +
                   element("path", Util::xmlEscape(a.fullPath)) + element("who", Util::xmlEscape(a.friendly)) +
                   "</activity>";
            return true;
        });
    });
}

std::string FSSyncDB::activityCollectionGetXMLByLevel(int level, int start, int count)
{
    const Poco::DateTime now;
    return guarded(kEmpty, "", [&](Ombrix::Sql::SqlConnection& c) {
        return activityXml(c, "LEVEL", level, start, count, [&now](const FSActivity& a, std::string& xml) {
            const Poco::Timespan age = now - a.date;
            // Newest first: past a week every further entry is older still.
            if (age.days() > 7)
                return false;
            xml += "<activity>" + element("elapsed", Util::xmlEscape(Util::readableTimeSpan(age.totalSeconds()))) +
                   element("type", std::to_string(a.type)) + element("level", std::to_string(a.level)) +
                   element("id", std::to_string(a.id)) + element("message", Util::xmlEscape(a.message)) +
                   "</activity>";
            return true;
        });
    });
}

} // namespace Ombrix::Sync
