#pragma once

#include <DataSyncRecord.h>
#include <FSSyncRecord.h>
#include <RecordMap.h>

#include <string>
#include <utility>
#include <vector>

namespace Ombrix::Sync {

// The checks on one parsed server delta reply, in the order the server round applies them: the
// meta status, the record count, each record (confined to the folder asked for, then turned into
// a sync record), the count against the records, the protocol version. A record whose paths
// leave the folder, or that cannot be turned into a sync record, is skipped (listed in `skipped`).
class SyncDeltaReply {
public:
    enum class Verdict {
        Accepted,
        BadStatus,        // meta "status" is not "SERVEROK" (or no meta at all)
        BadNumRecords,    // "numrecords" is no number
        CountMismatch,    // "numrecords" differs from the records in the reply
        ProtocolMismatch, // "syncprotocolversion" is not "2"
    };

    static SyncDeltaReply read(const RecordList& records, const RecordList& meta, const std::string& syncFolder,
                               const std::string& profile, const std::string& networkFolderName);
    // One record of a reply: confined to the folder, then turned into a sync record; null, with
    // the reason, when either fails.
    static FSSyncRecordPtr convert(const RecordMap& raw, const std::string& syncFolder, const std::string& profile,
                                   const std::string& networkFolderName, std::string& why);
    // The full path a record names ("" when it names none).
    static std::string fullPathOf(const RecordMap& raw);

    // The same checks for a reply read record by record, so that each raw record is dropped as
    // soon as its sync record is made: take() every record in reply order, then finish() with the
    // meta records and the number of records the reply held.
    void take(const RecordMap& raw, const std::string& syncFolder, const std::string& profile,
              const std::string& networkFolderName);
    void finish(const RecordList& meta, std::size_t recordsSent);

    Verdict verdict = Verdict::BadStatus;
    // The sync records made before the verdict (all of them when accepted), in reply order.
    std::vector<Ombrix::DataSync::DataSyncRecordPtr> records;
    // Full path and reason of every record refused for its paths or its fields.
    std::vector<std::pair<std::string, std::string>> skipped;
    // The refused records themselves, as the server sent them (in the order of `skipped`).
    std::vector<RecordMap> skippedRecords;
    // Filled once the count has been read (so also on a count or protocol mismatch).
    bool statusRead = false;
    std::string localStatus;
    std::string remoteStatus;
    std::string remoteFullStatus;
    std::string remotePeer;
};

} // namespace Ombrix::Sync
