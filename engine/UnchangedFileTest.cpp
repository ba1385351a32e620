#include "UnchangedFileTest.h"

#include "FileState.h"

#include <AttributeManager.h>
#include <Util.h>

#include <Poco/Timestamp.h>

#include <cstdio>
#include <utility>

namespace Ombrix::Sync {

namespace {
const std::string kCheckModTime = "checkmodtime";
const std::string kCheckCRC = "checkcrc";
const std::string kContentDecides = " check";
constexpr Poco::Int64 kSecond = 10000000; // in UTC time units of 100 ns

// The microseconds of a UTC time value within its second.
long microsOf(Poco::Int64 utc)
{
    return static_cast<long>((utc % kSecond) / 10);
}

// What a record's fine time says (false: none, or one left from an earlier file time).
bool readFine(const FSSyncRecord& record, long& micros, bool& contentDecides)
{
    const std::string& fine = record.fileModFine;
    const std::string& coarse = record.fileModTime;
    if (coarse.empty() || fine.size() < coarse.size() + 7 || fine.compare(0, coarse.size(), coarse) != 0 ||
        fine[coarse.size()] != '.')
        return false;
    micros = 0;
    for (std::size_t i = coarse.size() + 1; i < coarse.size() + 7; ++i) {
        if (fine[i] < '0' || fine[i] > '9')
            return false;
        micros = micros * 10 + (fine[i] - '0');
    }
    contentDecides = fine.compare(coarse.size() + 7, std::string::npos, kContentDecides) == 0;
    return contentDecides || fine.size() == coarse.size() + 7;
}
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
    // The stored text itself where there is one: no copy of it for each file a scan compares.
    std::string derived;
    const std::string& recorded = record.fileModTime.empty() ? (derived = recordedFileTime(record)) : record.fileModTime;
    if (!AttributeManager::sameFileCRC(compareSettings_, record.fileCRC, recorded, path, size, modified))
        return false;
    // The same second: where the record knows the time to the microsecond, that must agree too;
    // where the time could not tell an edit from this version, the content decides.
    long micros = 0;
    bool contentDecides = false;
    if ((*compareSettings_.front())[kCheckModTime] != "1" || !readFine(record, micros, contentDecides))
        return true;
    if (micros != microsOf(modified))
        return false;
    if (!contentDecides)
        return true;
    std::string actual;
    return !record.fileCRC.empty() && Ombrix::Util::getFileCRC(path, actual, 0, size) && actual == record.fileCRC;
}

namespace {
// The fine time of `modified` whose whole seconds read `coarse`.
std::string fineOf(const std::string& coarse, Poco::Int64 modified)
{
    char micros[8];
    std::snprintf(micros, sizeof micros, ".%06ld", microsOf(modified));
    std::string fine = coarse + micros;
    if (modified / kSecond >= Poco::Timestamp().utcTime() / kSecond)
        fine += kContentDecides;
    return fine;
}
} // namespace

std::string UnchangedFileTest::fineFileTime(Poco::Int64 modified)
{
    return fineOf(AttributeManager::getUTCTimeStrFromUTCTimestamp(modified), modified);
}

bool UnchangedFileTest::contentMustDecide(const std::string& fineTime)
{
    return fineTime.size() > kContentDecides.size() &&
           fineTime.compare(fineTime.size() - kContentDecides.size(), std::string::npos, kContentDecides) == 0;
}

bool UnchangedFileTest::recordFileState(FSSyncRecord& record, const std::string& path, bool withChecksum,
                                        const FileState* known)
{
    const FileState state = known ? *known : FileState::of(path);
    if (!state.exists)
        return false;
    std::string coarse = AttributeManager::getUTCTimeStrFromUTCTimestamp(state.modified);
    const std::string fine = fineOf(coarse, state.modified);
    std::string crc;
    if (withChecksum || contentMustDecide(fine)) {
        if (!Ombrix::Util::getFileCRC(path, crc, 0, state.size))
            return false;
        // Read again: an edit while the checksum was read must not be recorded as this version.
        if (!(FileState::of(path) == state))
            return false;
    }
    record.fileModTime = std::move(coarse);
    record.fileModFine = fine;
    if (!crc.empty())
        record.fileCRC = crc;
    return true;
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
