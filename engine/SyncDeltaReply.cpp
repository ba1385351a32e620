#include "SyncDeltaReply.h"

#include "SyncPathGuard.h"

#include <FSSyncRecord.h>

#include <Poco/NumberParser.h>

namespace Ombrix::Sync {

namespace {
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

SyncDeltaReply SyncDeltaReply::read(const RecordList& records, const RecordList& meta, const std::string& syncFolder,
                                    const std::string& profile, const std::string& networkFolderName)
{
    SyncDeltaReply reply;
    if (metaValue(meta, "status") != "SERVEROK") {
        reply.verdict = Verdict::BadStatus;
        return reply;
    }
    std::string local = metaValue(meta, "localstatus");
    std::string remote = metaValue(meta, "remotestatus");
    std::string full = metaValue(meta, "remotefullstatusset");
    if (remote.empty() && !full.empty())
        remote = full;
    if (full.empty())
        full = remote;
    int announced = 0;
    if (!Poco::NumberParser::tryParse(metaValue(meta, "numrecords"), announced, ',')) {
        reply.verdict = Verdict::BadNumRecords;
        return reply;
    }
    const std::string protocol = metaValue(meta, "syncprotocolversion");

    for (const RecordMap& raw : records) {
        // One record the client cannot read must not hold back the rest of the folder's changes.
        std::string why;
        FSSyncRecordPtr record = convert(raw, syncFolder, profile, networkFolderName, why);
        if (!record) {
            reply.skipped.emplace_back(fullPathOf(raw), why);
            reply.skippedRecords.push_back(raw);
            continue;
        }
        reply.records.push_back(record);
    }
    // The count covers every record the server sent, the skipped ones too.
    if (announced < 0 || static_cast<std::size_t>(announced) != records.size()) {
        reply.verdict = Verdict::CountMismatch;
        return reply;
    }
    reply.statusRead = true;
    reply.localStatus = local;
    reply.remoteStatus = remote;
    reply.remoteFullStatus = full;
    reply.remotePeer = metaValue(meta, "remotepeer");
    reply.verdict = protocol == "2" ? Verdict::Accepted : Verdict::ProtocolMismatch;
    return reply;
}

} // namespace Ombrix::Sync
