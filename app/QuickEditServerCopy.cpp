#include "QuickEditServerCopy.h"

#include "ombrixcbfs_Network.h"

#include <Poco/NumberParser.h>

namespace Ombrix::Sync {

namespace {

// A listing number ("," between thousands); -1 when unreadable, which matches nothing.
Poco::Int64 listedNumber(const RecordMap& entry, const std::string& key)
{
    Poco::Int64 value = -1;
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
        if (recordValue(entry, "name") != name || recordValue(entry, "type") == "dir")
            continue;
        copy.state = State::Present;
        copy.size = listedNumber(entry, "fullsize");
        copy.modified = listedNumber(entry, "modifiedepoch");
        break;
    }
    return copy;
}

} // namespace Ombrix::Sync
