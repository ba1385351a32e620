#include "UnchangedFileTest.h"

#include <AttributeManager.h>
#include <Util.h>

namespace Ombrix::Sync {

namespace {
const std::string kCheckModTime = "checkmodtime";
const std::string kCheckCRC = "checkcrc";
} // namespace

UnchangedFileTest::UnchangedFileTest(const RecordList& settings)
{
    RecordMap compare = makeRecordMap();
    if (!settings.empty() && settings.front())
        *compare = *settings.front();
    if ((*compare)[kCheckModTime].empty())
        (*compare)[kCheckModTime] = "1";
    // Only "0" lets a time mismatch count as a change; an absent value would let it pass.
    if ((*compare)[kCheckCRC].empty())
        (*compare)[kCheckCRC] = "0";
    compareSettings_ = RecordList{compare};
}

bool UnchangedFileTest::unchanged(const FSSyncRecord& record, const std::string& path, Poco::Int64 size,
                                  Poco::Int64 modified) const
{
    if (record.size != size)
        return false;
    return AttributeManager::sameFileCRC(compareSettings_, record.fileCRC, recordedFileTime(record), path, size,
                                         modified);
}

bool UnchangedFileTest::unchangedBeforeReplacing(const FSSyncRecord& record, const std::string& path,
                                                 Poco::Int64 size, Poco::Int64 modified) const
{
    if (!unchanged(record, path, size, modified))
        return false;
    if ((*compareSettings_.front())[kCheckCRC] != "1" || record.fileCRC.empty())
        return true;
    std::string actual;
    return Ombrix::Util::getFileCRC(path, actual, 0, size) && actual == record.fileCRC;
}

std::string UnchangedFileTest::recordedFileTime(const FSSyncRecord& record)
{
    if (!record.fileModTime.empty() || record.modified == 0)
        return record.fileModTime;
    return AttributeManager::getUTCTimeStrFromUTCTimestamp(record.modified);
}

} // namespace Ombrix::Sync
