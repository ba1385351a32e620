#pragma once

#include "RetryBackoff.h"

#include <FSSyncRecord.h>
#include <RecordMap.h>

#include <Poco/UUID.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Ombrix::Sync {

// The server's changes that one round could not carry out, kept per sync folder until a later
// round manages them: an item that could not be placed (its server record; the sync database
// keeps the record it had before) and a delta record the client could not read (as the server
// sent it). Each is tried again after a back-off of its own; a newer server version of the same
// item takes its place. Belongs to the worker's thread; only retryNow may come from another.
class SetAsideItems {
public:
    void configure(int firstSeconds, int capSeconds) { backoff_.configure(firstSeconds, capSeconds); }

    // Notes the failure of an item; true the first time (the user hears of it once).
    bool add(const std::string& folder, const FSSyncRecord& record, Poco::Timestamp::TimeVal now);
    bool addUnread(const std::string& folder, const std::string& fullPath, const RecordMap& raw,
                   Poco::Timestamp::TimeVal now);
    // The item went through, or a newer version of it came: nothing more to retry.
    void done(const std::string& folder, const Poco::UUID& id);
    void doneUnread(const std::string& folder, const std::string& fullPath);
    // A readable record of the item came: its unread records go, whatever path they named.
    void doneUnreadOf(const std::string& folder, const Poco::UUID& id);

    bool holds(const std::string& folder, const Poco::UUID& id) const;
    // Copies of the items whose wait has passed, and the unread records likewise.
    std::vector<FSSyncRecordPtr> due(const std::string& folder, Poco::Timestamp::TimeVal now) const;
    std::vector<std::pair<std::string, RecordMap>> dueUnread(const std::string& folder,
                                                             Poco::Timestamp::TimeVal now) const;
    // The folders with something due.
    std::vector<std::string> foldersDue(Poco::Timestamp::TimeVal now) const;
    void dropFolder(const std::string& folder);
    // Everything due at once (the user's "sync now").
    void retryNow() { backoff_.clear(); }
    bool empty() const { return items_.empty() && unread_.empty(); }
    // The folders that hold anything set aside.
    std::vector<std::string> folders() const;
    // The same once the items `settled` of `folder` went through.
    std::vector<std::string> foldersAfter(const std::string& folder, const std::set<Poco::UUID>& settled) const;

private:
    static std::string key(const std::string& folder, const std::string& item) { return folder + "\n" + item; }

    std::map<std::string, std::map<Poco::UUID, FSSyncRecord>> items_;
    // An unread record, with its item's id where that much of it could be read (null otherwise).
    struct Unread {
        RecordMap raw;
        Poco::UUID id;
    };
    std::map<std::string, std::map<std::string, Unread>> unread_;
    RetryBackoff backoff_;
};

} // namespace Ombrix::Sync
