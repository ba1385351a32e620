/*
 * Checks one parsed server delta reply and turns its raw records into sync records. read passes
 * each raw record to take and then calls finish, the same order a caller reading record by record
 * must keep. take confines each record to the sync folder and converts it, or lists it in skipped
 * with a reason. finish then checks the meta status, the record count and the protocol version.
 */
#include "SyncDeltaReply.h"

#include "SyncPathGuard.h"

#include <FSSyncRecord.h>

#include <Poco/NumberParser.h>

namespace Ombrix::Sync {

namespace {
// Only the first meta record is read. No meta, a null first record or an absent key all give "",
// which fails the status check.
std::string metaValue(const RecordList& meta, const std::string& key)
{
    if (meta.empty() || !meta.front())
        return std::string();
    auto it = meta.front()->find(key);
    return it == meta.front()->end() ? std::string() : it->second;
}
} // namespace

std::string SyncDeltaReply::fullPathOf(const RecordMap& raw)
{
    return raw && raw->count("fullpath") ? raw->at("fullpath") : std::string();
}

FSSyncRecordPtr SyncDeltaReply::convert(const RecordMap& raw, const std::string& syncFolder, const std::string& profile,
                                        const std::string& networkFolderName, std::string& why)
{
    if (!SyncPathGuard::isConfinedRecord(raw, syncFolder, why))
        return nullptr;
    auto record = std::make_shared<FSSyncRecord>();
    if (!record->fromSAXRecord(profile, syncFolder, raw, networkFolderName, why))
        return nullptr;
    return record;
}

// finish needs every record taken first: it compares the count against records.size() and may
// clear what take collected.
SyncDeltaReply SyncDeltaReply::read(const RecordList& records, const RecordList& meta, const std::string& syncFolder,
                                    const std::string& profile, const std::string& networkFolderName)
{
    SyncDeltaReply reply;
    for (const RecordMap& raw : records)
        reply.take(raw, syncFolder, profile, networkFolderName);
    reply.finish(meta, records.size());
    return reply;
}

void SyncDeltaReply::take(const RecordMap& raw, const std::string& syncFolder, const std::string& profile,
                          const std::string& networkFolderName)
{
    // One record the client cannot read must not hold back the rest of the folder's changes.
    std::string why;
    FSSyncRecordPtr record = convert(raw, syncFolder, profile, networkFolderName, why);
    if (!record) {
        skipped.emplace_back(fullPathOf(raw), why);
        skippedRecords.push_back(raw);
        return;
    }
    records.push_back(record);
}

void SyncDeltaReply::finish(const RecordList& meta, std::size_t recordsSent)
{
    // A reply whose meta cannot be read has no records worth keeping: none are made from it.
    const auto refuse = [this](Verdict why) {
        verdict = why;
        records.clear();
        records.shrink_to_fit();
        skipped.clear();
        skippedRecords.clear();
    };
    // A refused reply keeps neither its converted records nor its skipped ones.
    if (metaValue(meta, "status") != "SERVEROK") {
        refuse(Verdict::BadStatus);
        return;
    }
    std::string local = metaValue(meta, "localstatus");
    std::string remote = metaValue(meta, "remotestatus");
    std::string full = metaValue(meta, "remotefullstatusset");
    // Each status falls back on the other. Remote "" with full "x" gives both "x"; remote "y" with
    // full "" gives both "y".
    if (remote.empty() && !full.empty())
        remote = full;
    if (full.empty())
        full = remote;
    int announced = 0;
    // The ',' is read as a thousands separator, so "1,200" reads as 1200. An empty or absent value
    // fails the parse and is refused.
    if (!Poco::NumberParser::tryParse(metaValue(meta, "numrecords"), announced, ',')) {
        refuse(Verdict::BadNumRecords);
        return;
    }
    const std::string protocol = metaValue(meta, "syncprotocolversion");
    // The count covers every record the server sent, the skipped ones too.
    if (announced < 0 || static_cast<std::size_t>(announced) != recordsSent) {
        verdict = Verdict::CountMismatch;
        return;
    }
    statusRead = true;
    localStatus = local;
    remoteStatus = remote;
    remoteFullStatus = full;
    remotePeer = metaValue(meta, "remotepeer");
    // The statuses are stored before the version is checked, so a protocol mismatch still carries
    // them. Only the exact text "2" is accepted.
    verdict = protocol == "2" ? Verdict::Accepted : Verdict::ProtocolMismatch;
}

} // namespace Ombrix::Sync
