/*
 * Turns one folder listing into the server's view of a file and compares that view with what a
 * quick-edit record last saw. lookUp tells a failed listing (NoAnswer) from a file that is not in
 * the listing (Missing).
 */
#include "QuickEditServerCopy.h"

#include "QuickEditInfo.h"
#include "ombrixcbfs_Network.h"

#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

namespace Ombrix::Sync {

namespace {

// A listing number ("," between thousands); -1 when unreadable, which matches nothing.
Poco::Int64 listedNumber(const RecordMap& entry, const std::string& key)
{
    Poco::Int64 value = -1;
    // Example: "1,234" parses to 1234. An empty or non-numeric value gives -1, which never equals
    // the non-negative size that matches requires.
    return Poco::NumberParser::tryParse64(recordValue(entry, key), value, ',') ? value : -1;
}

} // namespace

QuickEditServerCopy QuickEditServerCopy::lookUp(Ombrix::OmbrixConnector& connector, const std::string& folder,
                                                const std::string& name)
{
    QuickEditServerCopy copy;
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!connector.getFileList(folder, entries, meta, error, 1, false))
        return copy;
    copy.state = State::Missing;
    for (const RecordMap& entry : entries) {
        // Directory entries of the same name are passed over, and the first file entry wins.
        if (recordValue(entry, "name") != name || recordValue(entry, "type") == "dir")
            continue;
        copy.state = State::Present;
        copy.size = listedNumber(entry, "fullsize");
        copy.modified = listedNumber(entry, "modifiedepoch");
        break;
    }
    return copy;
}

bool QuickEditServerCopy::unchangedFor(const QuickEditInfo& info) const
{
    if (info.serverSize >= 0 && info.serverModified >= 0)
        return matches(info.serverSize, info.serverModified);
    // The record's time is a UTC time value. epochTime turns it into the whole seconds that the
    // listing gives, so both are compared in the same unit.
    return matches(static_cast<Poco::Int64>(info.size), Poco::Timestamp::fromUtcTime(info.modified).epochTime());
}

} // namespace Ombrix::Sync
