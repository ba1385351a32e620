/*
 * Keeps, per folder, set-aside server records by id and unread raw records by full path, each
 * paired with a RetryBackoff entry keyed by folder and item. Adding an item records a failure in
 * the back-off. done, doneUnread, doneUnreadOf and dropFolder remove records and their back-off
 * state together, and folder maps left empty are erased, so folders() and foldersDue list only
 * folders that still hold something.
 */
#include "SetAsideItems.h"

#include <algorithm>

namespace Ombrix::Sync {

namespace {
// The prefix keeps keys for unread records apart from keys for ids in the shared back-off.
const std::string kUnread = "unread:";
}

bool SetAsideItems::add(const std::string& folder, const FSSyncRecord& record, Poco::Timestamp::TimeVal now)
{
    auto& items = items_[folder];
    // insert_or_assign replaces an older version with the same id, but the back-off's failure
    // count keeps growing, so the newer version takes over the longer wait.
    const bool first = items.count(record.id) == 0;
    items.insert_or_assign(record.id, record);
    backoff_.failed(key(folder, record.id.toString()), now);
    return first;
}

bool SetAsideItems::addUnread(const std::string& folder, const std::string& fullPath, const RecordMap& raw,
                              Poco::Timestamp::TimeVal now)
{
    auto& unread = unread_[folder];
    const bool first = unread.count(fullPath) == 0;
    Poco::UUID id;
    // A missing or unparseable id becomes null, which doneUnreadOf never matches.
    if (!id.tryParse(recordValue(raw, "id")))
        id = Poco::UUID::null();
    unread[fullPath] = Unread{raw, id};
    backoff_.failed(key(folder, kUnread + fullPath), now);
    return first;
}

void SetAsideItems::done(const std::string& folder, const Poco::UUID& id)
{
    const auto it = items_.find(folder);
    if (it == items_.end())
        return;
    // Only items_ is touched here; unread records of the same id are cleared by doneUnreadOf.
    it->second.erase(id);
    // The back-off entry is erased even when the id was not held in this folder.
    backoff_.succeeded(key(folder, id.toString()));
    if (it->second.empty())
        items_.erase(it);
}

void SetAsideItems::doneUnread(const std::string& folder, const std::string& fullPath)
{
    const auto it = unread_.find(folder);
    if (it == unread_.end())
        return;
    it->second.erase(fullPath);
    backoff_.succeeded(key(folder, kUnread + fullPath));
    if (it->second.empty())
        unread_.erase(it);
}

void SetAsideItems::doneUnreadOf(const std::string& folder, const Poco::UUID& id)
{
    const auto it = unread_.find(folder);
    // A null id returns early, so it never clears the records that were stored with a null id.
    if (it == unread_.end() || id.isNull())
        return;
    for (auto entry = it->second.begin(); entry != it->second.end();) {
        if (entry->second.id != id) {
            ++entry;
            continue;
        }
        backoff_.succeeded(key(folder, kUnread + entry->first));
        // erase returns the next iterator, which keeps the loop valid while it removes entries.
        entry = it->second.erase(entry);
    }
    if (it->second.empty())
        unread_.erase(it);
}

bool SetAsideItems::holds(const std::string& folder, const Poco::UUID& id) const
{
    const auto it = items_.find(folder);
    return it != items_.end() && it->second.count(id) != 0;
}

std::vector<FSSyncRecordPtr> SetAsideItems::due(const std::string& folder, Poco::Timestamp::TimeVal now) const
{
    std::vector<FSSyncRecordPtr> result;
    const auto it = items_.find(folder);
    if (it == items_.end())
        return result;
    for (const auto& [id, record] : it->second) {
        // Each record due is copied into a new shared pointer, so callers can change it without
        // altering the stored one.
        if (backoff_.due(key(folder, id.toString()), now))
            result.push_back(std::make_shared<FSSyncRecord>(record));
    }
    return result;
}

std::vector<std::pair<std::string, RecordMap>> SetAsideItems::dueUnread(const std::string& folder,
                                                                        Poco::Timestamp::TimeVal now) const
{
    std::vector<std::pair<std::string, RecordMap>> result;
    const auto it = unread_.find(folder);
    if (it == unread_.end())
        return result;
    for (const auto& [path, unread] : it->second) {
        if (backoff_.due(key(folder, kUnread + path), now))
            result.emplace_back(path, unread.raw);
    }
    return result;
}

std::vector<std::string> SetAsideItems::foldersDue(Poco::Timestamp::TimeVal now) const
{
    std::vector<std::string> folders;
    for (const auto& entry : items_) {
        // due builds copies only to test whether any are due; the find below lists a folder found
        // in both maps only once.
        if (!due(entry.first, now).empty())
            folders.push_back(entry.first);
    }
    for (const auto& entry : unread_) {
        if (!dueUnread(entry.first, now).empty() &&
            std::find(folders.begin(), folders.end(), entry.first) == folders.end())
            folders.push_back(entry.first);
    }
    return folders;
}

std::vector<std::string> SetAsideItems::folders() const
{
    std::vector<std::string> result;
    for (const auto& entry : items_)
        result.push_back(entry.first);
    for (const auto& entry : unread_) {
        // A folder found in both maps is listed once, with the folders from items_ first.
        if (!items_.count(entry.first))
            result.push_back(entry.first);
    }
    return result;
}

std::vector<std::string> SetAsideItems::foldersAfter(const std::string& folder,
                                                     const std::set<Poco::UUID>& settled) const
{
    std::vector<std::string> result = folders();
    const auto items = items_.find(folder);
    // A folder stays listed when it has an item not in settled, or any unread record, because
    // settled ids do not clear unread ones. For example, items {A, B} with settled {A} leaves B,
    // so the folder is kept.
    const bool itemsLeft = items != items_.end() && std::any_of(items->second.begin(), items->second.end(),
                                                                [&](const auto& entry) { return !settled.count(entry.first); });
    if (!itemsLeft && !unread_.count(folder))
        result.erase(std::remove(result.begin(), result.end(), folder), result.end());
    return result;
}

void SetAsideItems::dropFolder(const std::string& folder)
{
    if (const auto it = items_.find(folder); it != items_.end()) {
        // Back-off entries go with the records, so a later add of the same item starts again from
        // the first wait.
        for (const auto& entry : it->second)
            backoff_.succeeded(key(folder, entry.first.toString()));
        items_.erase(it);
    }
    if (const auto it = unread_.find(folder); it != unread_.end()) {
        for (const auto& entry : it->second)
            backoff_.succeeded(key(folder, kUnread + entry.first));
        unread_.erase(it);
    }
}

} // namespace Ombrix::Sync
