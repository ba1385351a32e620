// The end of a folder's server round: the delta merged into the folder's records (the server
// wins) and carried into the sync folder: moves, deletions, folders, then files from the download
// cache or as conflict copies; then the records and the server's status set are saved together
// and the folder's cache is emptied.
//
// Nothing here may lose a byte of either side: a local file is only replaced, moved or deleted
// when it still is the version the sync database last recorded, and a new file is renamed into
// place in one step. One item that cannot be placed is set aside with the record it had and
// tried again later; the rest is saved. When the records cannot be read or saved nothing is
// saved, so that the next round asks for the same delta again.
#include "FSWorker.h"

#include "EntryKind.h"
#include "FileState.h"
#include "FilePlacer.h"
#include "NameNormalizer.h"
#include "TraceLog.h"
#include "UnchangedFileTest.h"

#include <AttributeManager.h>
#include <CloudPath.h>
#include <DataSyncManager.h>
#include <DataSyncStats.h>
#include <DataSyncStatusSet.h>
#include <Exception.h>
#include <FSUtil.h>
#include <OmbrixConstants.h>
#include <RemoteWinsSyncStrategy.h>
#include <Util.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

const std::string kSkip = "SKIP";
// The download activity is written for this many records at the end of a walk at most.
constexpr std::size_t kDownloadActivities = 2000;
// Up to this many records a delta's merge looks its records up one by one; a larger one reads
// the folder's records in one go, which costs less per record.
constexpr std::size_t kSmallDelta = 1000;

FSSyncRecordPtr asSyncRecord(const Ombrix::DataSync::DataSyncRecordPtr& entry)
{
    return std::dynamic_pointer_cast<FSSyncRecord>(entry);
}

// A record the server tells us to leave alone, or one whose paths were never filled in: neither
// may ever lead to a local path.
bool isSkipRecord(const FSSyncRecord& record)
{
    return record.flags == kSkip || record.name == kSkip || record.localFullPath == kSkip ||
           record.fullPath == kSkip;
}

// A local top-level folder ("My Files" and its siblings) is never deleted or moved by a record.
bool isTopLevel(const std::string& localFullPath)
{
    return localFullPath.find('/') == std::string::npos;
}

} // namespace

bool sortDirsByDeepestFirst(const Ombrix::DataSync::DataSyncRecordPtr& a, const Ombrix::DataSync::DataSyncRecordPtr& b)
{
    // Asked some hundred thousand times for a large delta: no shared pointer is made for a look.
    static const std::string empty;
    const auto* ra = dynamic_cast<const FSSyncRecord*>(a.get());
    const auto* rb = dynamic_cast<const FSSyncRecord*>(b.get());
    return (ra ? ra->localFullPath : empty) > (rb ? rb->localFullPath : empty);
}

// ---- small services ----------------------------------------------------------------------------

std::string FSWorker::localFolderOf(const FSSyncRecord& record) const
{
    return record.parent.empty() || record.localParent.empty() ? syncPath : syncPath + "/" + record.localParent;
}

std::string FSWorker::cachedCopyPath(const FSSyncRecord& record) const
{
    return cacheFolder() + "/" + record.localFullPath;
}

void FSWorker::setDeltaStatus(const std::string& local, const std::string& remote, const std::string& peer)
{
    localStatus = local;
    remoteStatus = remote;
    remotePeer = peer;
}

// The key of a sent path: the upload names a path as the scan spelled it, the echo as the server
// does, and either may be composed or decomposed.
std::string FSWorker::sentKeyOf(const std::string& path)
{
    return NameNormalizer::toNFCOrSame(path);
}

void FSWorker::addSentPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    sentPaths.emplace(sentKeyOf(path), SentItem());
}

void FSWorker::addSentFile(const std::string& path, const SentItem& item)
{
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    sentPaths[sentKeyOf(path)] = item;
}

std::set<std::string> FSWorker::getSentPaths()
{
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    std::set<std::string> paths;
    for (const auto& entry : sentPaths)
        paths.insert(entry.first);
    return paths;
}

bool FSWorker::wasJustSent(const std::string& serverPath, Poco::Int64 size, Poco::Int64 modified)
{
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    // Nothing sent (a first sync, a round after a quiet spell): no name needs its normal form.
    if (sentPaths.empty())
        return false;
    const auto it = sentPaths.find(sentKeyOf(serverPath));
    return it != sentPaths.end() && it->second.echoedBy(1, size, modified);
}

bool FSWorker::takeSent(const std::string& key, int type, Poco::Int64 size, Poco::Int64 modified, SentItem& item)
{
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    if (sentPaths.empty())
        return false;
    const auto it = sentPaths.find(sentKeyOf(key));
    // A file of another size or time than the one sent is another version: someone else's, which
    // must not be taken for ours.
    if (it == sentPaths.end() || !it->second.echoedBy(type, size, modified))
        return false;
    item = it->second;
    sentPaths.erase(it);
    return true;
}

bool FSWorker::inSendList(const std::string& path, bool byParent)
{
    for (const auto& entry : changeList) {
        const auto record = asSyncRecord(entry);
        if (!record)
            continue;
        if ((byParent ? record->localParent : record->localFullPath) == path) {
            log().debug("FS inSendList : " + path);
            return true;
        }
    }
    return false;
}

bool FSWorker::unusableDeltaRecord(const Ombrix::DataSync::DataSyncRecordPtr& entry, std::string& why) const
{
    if (!entry)
        return false; // not a server record at all: the merge refuses the delta
    const auto record = asSyncRecord(entry);
    if (!record) {
        why = "not a sync record";
        return true;
    }
    if (record->id.isNull()) {
        why = "no identity";
        return true;
    }
    if (!isSkipRecord(*record) && record->localFullPath.empty()) {
        why = "no local path for " + record->fullPath;
        return true;
    }
    return false;
}

void FSWorker::keepLastSynced(const Ombrix::DataSync::DataSyncStore& store)
{
    lastSynced.clear();
    localMoves.clear();
    for (const auto& entry : deltaRecords) {
        if (!entry)
            continue;
        const auto before = asSyncRecord(store.getRecord(entry->id));
        if (before)
            lastSynced[entry->id] = std::make_shared<FSSyncRecord>(*before);
    }
}

std::string FSWorker::whereNow(const std::string& localFullPath) const
{
    std::string path = localFullPath;
    for (const auto& [from, to] : localMoves) {
        if (path == from)
            path = to;
        else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
            path = to + path.substr(from.size());
    }
    return path;
}

FSSyncRecordPtr FSWorker::lastSyncedRecord(const FSSyncRecord& record)
{
    // The item itself, when its local copy is where the record now puts it (it was there, or this
    // round moved it there).
    FSSyncRecordPtr last;
    const auto it = lastSynced.find(record.id);
    if (it != lastSynced.end() && whereNow(it->second->localFullPath) == record.localFullPath)
        last = it->second;
    // Before the apply step (the downloads) the records are still those of the last sync: the
    // item's own, wherever it lay.
    if (!last && lastSynced.empty() && syncDB && !noRecordsSynced)
        last = syncDB->getFSSyncRecordById(record.id);
    // Otherwise what was synced at that path and still lies there: another item the server
    // replaced, or the other side of a swap that could not be carried out here.
    if (!last && syncDB && !noRecordsSynced) {
        last = syncDB->getFSSyncRecord(record.fullPath);
        if (last && whereNow(last->localFullPath) != record.localFullPath)
            last.reset();
    }
    if (!last || last->isDeleted == 1 || last->type == 0)
        return nullptr;
    return last;
}

bool FSWorker::unchangedSinceSync(const FSSyncRecord& last, const std::string& localPath)
{
    struct stat st {};
    if (entryKindOf(localPath, &st) != EntryKind::File)
        return false;
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) +
                                     static_cast<Poco::Timestamp::TimeDiff>(st.st_mtim.tv_nsec / 1000);
    return UnchangedFileTest(settings).unchangedBeforeReplacing(last, localPath, static_cast<Poco::Int64>(st.st_size),
                                                 modified.utcTime());
}

bool FSWorker::isRecordedVersion(const FSSyncRecord& record, const FSSyncRecord& stored)
{
    return record.id == stored.id && record.updatedVersion == stored.updatedVersion &&
           record.updatedPeer == stored.updatedPeer && record.isDeleted == stored.isDeleted &&
           record.type == stored.type && record.fullPath == stored.fullPath &&
           record.localFullPath == stored.localFullPath;
}

bool FSWorker::isRecordedVersion(const FSSyncRecord& record)
{
    const FSSyncRecordPtr stored = syncDB && !noRecordsSynced ? syncDB->getFSSyncRecordById(record.id) : nullptr;
    return stored && isRecordedVersion(record, *stored);
}

bool FSWorker::holdsServerVersion(const FSSyncRecord& record, const std::string& localPath)
{
    const FSSyncRecordPtr last = lastSyncedRecord(record);
    if (!last || last->id != record.id || last->size != record.size)
        return false;
    // A move or rename on the server gives the item a new version while its content stays: the
    // same size and server time at another path is still the version synced last.
    const bool sameVersion = last->updatedVersion == record.updatedVersion ||
                             (last->fullPath != record.fullPath && last->modified == record.modified);
    // And the file looked at is that item's copy (where this round's moves put it), not another
    // item that now stands at one of its places.
    return sameVersion && syncPath + "/" + whereNow(last->localFullPath) == localPath &&
           unchangedSinceSync(*last, localPath);
}

std::string FSWorker::whyKeepLocalFile(const FSSyncRecord& record, const std::string& localPath)
{
    return whyOnlyHere(lastSyncedRecord(record), record.localFullPath, localPath);
}

// ---- the step ------------------------------------------------------------------------------------

bool FSWorker::doEndSync(const std::string& folder)
{
    OMBRIX_TRACE(log(), ">>>> STEP 4. EndSync " + folder);
    lastSynced.clear();
    localMoves.clear();
    foldersPlaced.clear();
    // What the step learns once for all its items holds only while it runs.
    struct StepAnswers {
        FSWorker& worker;
        ~StepAnswers()
        {
            worker.noRecordsSynced = false;
            worker.foldersPlaced.clear();
        }
    } stepAnswers{*this};
    noRecordsSynced = syncDB && syncDB->holdsNoRecords();
    try {
        // The merge reads and writes the records of the delta's ids and nothing else: for a small
        // delta only those are read, not the whole folder.
        auto store = std::make_shared<Ombrix::DataSync::DataSyncStore>();
        std::vector<Poco::UUID> ids;
        if (deltaRecords.size() <= kSmallDelta) {
            ids.reserve(deltaRecords.size());
            for (const auto& entry : deltaRecords)
                if (entry)
                    ids.push_back(entry->id);
        }
        const bool loaded = syncDB && (deltaRecords.size() <= kSmallDelta
                                           ? syncDB->getDataStoreRecords(folder, clientId, ids, *store, stopRequested)
                                           : syncDB->getDataStore(folder, clientId, *store, stopRequested));
        if (!loaded) {
            if (stopRequested)
                return false;
            // Merging into a store that lacks records would misjudge every local file.
            reportError("EndSync: the sync records of " + folder + " could not be read", folder, "",
                        FSActivity::ERROR);
            return false;
        }
        const int uploaded = static_cast<int>(getSentPaths().size());

        // One record the client cannot use is skipped, with an entry the user can read: the rest of
        // the delta still arrives.
        for (auto it = deltaRecords.begin(); it != deltaRecords.end();) {
            std::string why;
            if (!unusableDeltaRecord(*it, why)) {
                ++it;
                continue;
            }
            log().error("EndSync: skipping a server record: " + why);
            syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::SKIP,
                                                             "Skipped a server record that cannot be used: " + why,
                                                             folder, std::string()));
            it = deltaRecords.erase(it);
        }
        // Nothing is downloaded, replaced or copied for the version already recorded: the local
        // copy is the user's since, and an edit or a deletion of it goes up with the scan.
        deltaRecords.erase(std::remove_if(deltaRecords.begin(), deltaRecords.end(),
                                          [&](const Ombrix::DataSync::DataSyncRecordPtr& entry) {
                                              const auto record = asSyncRecord(entry);
                                              if (!record)
                                                  return false; // the merge refuses it
                                              const auto stored = asSyncRecord(store->getRecord(record->id));
                                              return stored && isRecordedVersion(*record, *stored);
                                          }),
                           deltaRecords.end());
        keepLastSynced(*store);

        auto strategy = std::make_shared<Ombrix::DataSync::RemoteWinsSyncStrategy>();
        Ombrix::DataSync::DataSyncManager manager;
        Ombrix::DataSync::DataSyncStats stats;
        const Ombrix::DataSync::DataSyncStatusSet localSet(localStatus);
        const Ombrix::DataSync::DataSyncStatusSet remoteSet(remoteStatus);
        if (!manager.applyDeltaRecordSet(*store, localSet, remoteSet, remotePeer, strategy, deltaRecords, stats)) {
            log().error("Failed to apply DeltaRecord Set, Potential Conflict");
            syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::ERROR,
                                                             "Failed to apply DeltaRecord Set, potential conflict",
                                                             std::string(), std::string()));
            // The status stays where it was: the same delta is asked for again.
            return false;
        }

        std::sort(deltaRecords.begin(), deltaRecords.end(), sortDirsByDeepestFirst);
        moveRenamedItems();
        int removed = 0;
        doEndSyncDeleteFiles(removed);

        int changed = 0;
        int conflicts = 0;
        const std::size_t total = deltaRecords.size();
        // An item that cannot be placed is set aside alone, with the record it had before, and tried
        // again later; the rest of the delta still arrives and is saved.
        std::set<Poco::UUID> setAsideNow;
        // A row per placed file: written together, in their order, once the items are placed.
        struct HeldActivities {
            FSSyncDB& db;
            bool held = true;
            explicit HeldActivities(FSSyncDB& d) : db(d) { db.holdActivities(); }
            ~HeldActivities() { release(); }
            void release()
            {
                if (held)
                    db.releaseActivities();
                held = false;
            }
        } heldActivities(*syncDB);
        for (std::size_t i = 0; i < deltaRecords.size(); ++i) {
            if (stopRequested)
                return false;
            FSSyncRecordPtr record = asSyncRecord(deltaRecords[i]);
            if (!record)
                continue;
            OMBRIX_TRACE(log(), "ES: Processing  " + std::to_string(i) + " " + record->localFullPath);
            putSyncStatus("Processing: (" + std::to_string(i + 1) + "/" + std::to_string(total) + ") " + record->name);
            if (isSkipRecord(*record) || record->isDeleted == 1)
                continue;
            // Placed while the other downloads ran, with the same checks: taken over here, in its
            // turn among the others.
            const auto ahead = placedAhead.find(record->id);
            if (ahead != placedAhead.end()) {
                placedAhead.erase(ahead);
                if (total - i < kDownloadActivities)
                    addDownloadActivity(*record);
                ++changed;
                continue;
            }
            std::string why;
            bool placed = false;
            capturingItemError = true;
            itemError.clear();
            try {
                placed = placeDeltaItem(record, total - i < kDownloadActivities, changed, conflicts, why);
            } catch (const Poco::Exception& exc) {
                why = exc.displayText();
            } catch (const std::exception& exc) {
                why = exc.what();
            }
            capturingItemError = false;
            if (placed || stopRequested)
                continue;
            if (why.empty())
                why = itemError.empty() ? std::string("it could not be written") : itemError;
            const auto before = lastSynced.find(record->id);
            store->restore(record->id, before != lastSynced.end() ? before->second : nullptr);
            setAsideNow.insert(record->id);
            log().warning("EndSync: " + record->localFullPath + " set aside (" + why + "), tried again later");
            if (setAside.add(folder, *record, monotonicNow()))
                noteSetAside(record->localFullPath, why);
        }

        heldActivities.release();
        if (stopRequested)
            return false;
        // Every item had its turn: what was placed ahead stays placed, whatever follows (and the
        // table of a large first sync goes with its entries).
        decltype(placedAhead)().swap(placedAhead);

        std::set<Poco::UUID> settled;
        for (const auto& entry : deltaRecords) {
            if (entry && !setAsideNow.count(entry->id))
                settled.insert(entry->id);
        }
        // The records and the server's status set in one transaction: a status stored without its
        // records would never bring those changes again. So is the list of the folders that hold
        // items set aside: a restart that lost it would leave those items behind until the server
        // changed them again.
        store->getSyncStatusSet() = Ombrix::DataSync::DataSyncStatusSet(remoteStatus);
        int saved = 0;
        if (!syncDB->saveDataStore(folder, *store, saved, setAsideFolderRows(setAside.foldersAfter(folder, settled)))) {
            reportError("EndSync: the sync records of " + folder + " could not be saved", folder, "",
                        FSActivity::ERROR);
            return false;
        }
        syncDB->activityDeleteAllErrors(FSActivity::ERROR);
        for (const Poco::UUID& id : settled)
            setAside.done(folder, id);
        reportSetAside();

        if (changed > 0 || conflicts > 0 || uploaded > 0 || removed > 0) {
            std::string summary;
            if (changed > 0)
                summary += std::to_string(changed) + " changed ";
            if (conflicts > 0)
                summary += std::to_string(conflicts) + " conflicts ";
            if (removed > 0)
                summary += std::to_string(removed) + " removed ";
            if (uploaded > 0)
                summary += std::to_string(uploaded) + " uploaded ";
            postAlert(summary, std::string(), true);
        }

        deltaRecords.clear();
        noReadFolders.clear();
        lastSynced.clear();
        localMoves.clear();
        // Only the folder's own part of the cache goes: the cache folder itself may be one the
        // client merely found (a data folder in the home folder shares ".cache" with every program).
        const std::string localFolder = CloudPath::translateToLocalPath(
            setting(Ombrix::PROFILE_KEY), folder, setting(Ombrix::NETWORKFOLDER_NAME_KEY), false);
        if (!localFolder.empty()) {
            const std::string folderCache = cacheFolder() + "/" + localFolder;
            cacheIndex.forgetBelow(folderCache);
            if (entryKindOf(folderCache) == EntryKind::Folder && !greedyRecursiveWipe(folderCache))
                log().debug("Ignoring Failure Removing Local Cache Path after Sync: " + folderCache);
        }
        return true;
    } catch (const Poco::Exception& exc) {
        log().error("doEndSync" + std::string("Poco Exception caught : ") + exc.displayText() + " " + exc.message());
        reportError("EndSync: Exception " + exc.displayText(), "", "", FSActivity::ERROR);
    } catch (const Ombrix::Exception& exc) {
        log().error("doEndSync" + std::string("Exception caught : ") + exc.message());
        reportError("EndSync: Exception " + exc.message(), "", "", FSActivity::ERROR);
    } catch (const std::exception& exc) {
        log().error("doEndSync" + std::string("Unknown Exception caught : ") + exc.what());
        reportError("EndSync: Unknown Exception ", "", "", FSActivity::ERROR);
    } catch (...) {
        log().error("doEndSync" + std::string("Unknown Exception caught : "));
        reportError("EndSync: Unknown Exception ", "", "", FSActivity::ERROR);
    }
    // Nothing was saved: the round failed and the next one logs in again.
    loggedIn = false;
    lastSynced.clear();
    localMoves.clear();
    return false;
}

// ---- moves -----------------------------------------------------------------------------------

namespace {

// One local move the server's delta asks for.
struct PlannedMove {
    std::string from; // relative to the sync folder; a temporary name once set aside
    std::string to;
    std::string original;
    std::string aside; // the hidden name it waited under, held until it moved on
    bool done = false;
};

// Renames without replacing anything at the target.
bool renameNoReplace(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

// Whether the items waiting for `move`'s target, and for theirs in turn, lead back to it: items
// that trade places.
bool closesCycle(const std::vector<PlannedMove>& moves, const PlannedMove& move)
{
    const PlannedMove* current = &move;
    for (std::size_t step = 0; step < moves.size(); ++step) {
        const auto next = std::find_if(moves.begin(), moves.end(), [&](const PlannedMove& other) {
            return !other.done && other.from == current->to;
        });
        if (next == moves.end())
            return false;
        if (&*next == &move)
            return true;
        current = &*next;
    }
    return false;
}

void FSWorker::moveRenamedItems()
{
    localMoves.clear();
    std::vector<PlannedMove> moves;
    const auto carryOut = [&](PlannedMove& move) {
        const std::string from = syncPath + "/" + move.from;
        const std::string to = syncPath + "/" + move.to;
        const std::string toParent = to.substr(0, to.rfind('/'));
        if (entryKindOf(to) != EntryKind::Missing || !createFilePathIfNeeded(toParent))
            return false;
        if (!renameNoReplace(from, to)) {
            log().warning("FS Move Failed: " + move.original + " to " + move.to + ": " + std::strerror(errno));
            return false;
        }
        localMoves.emplace_back(move.from, move.to);
        move.from = move.to;
        log().debug("FS Moved local copy: " + move.original + " to " + move.to);
        return true;
    };
    // Shallowest first: a folder moves with everything in it before its items are looked at.
    for (auto it = deltaRecords.rbegin(); it != deltaRecords.rend() && !stopRequested; ++it) {
        const FSSyncRecordPtr record = asSyncRecord(*it);
        if (!record || record->isDeleted == 1 || isSkipRecord(*record))
            continue;
        const auto found = lastSynced.find(record->id);
        if (found == lastSynced.end())
            continue;
        const FSSyncRecord& last = *found->second;
        if (last.isDeleted == 1 || isSkipRecord(last) || isTopLevel(last.localFullPath) ||
            isTopLevel(record->localFullPath) || last.localFullPath == record->localFullPath ||
            last.type != record->type)
            continue;
        if (!FilePlacer::staysInside(syncPath, last.localFullPath) ||
            !FilePlacer::staysInside(syncPath, record->localFullPath))
            continue;
        // An item inside a folder this round moves is looked at where that move put it.
        const std::string fromRel = whereNow(last.localFullPath);
        if (fromRel == record->localFullPath)
            continue;
        const std::string from = syncPath + "/" + fromRel;
        const EntryKind kind = entryKindOf(from);
        if (kind != (record->type == 0 ? EntryKind::Folder : EntryKind::File))
            continue;
        // A file edited here since the last sync stays where it is (the scan uploads it as new);
        // the server's version arrives at the new place.
        if (record->type != 0 && !unchangedSinceSync(last, from)) {
            log().debug("FS Move Skipped, local file changed: " + last.localFullPath);
            continue;
        }
        PlannedMove move;
        move.from = fromRel;
        move.original = fromRel;
        move.to = record->localFullPath;
        if (record->type == 0) {
            // A folder moves at once: what lies inside it follows, and the items looked at after
            // it are looked for at their new place.
            carryOut(move);
            continue;
        }
        moves.push_back(move);
    }
    // Files: each goes once its new place is free. Items that trade places (a swap, a rotation)
    // wait for each other: one of them steps aside under a hidden name first.
    for (bool progress = true; progress && !stopRequested;) {
        progress = false;
        for (auto& move : moves) {
            if (!move.done && entryKindOf(syncPath + "/" + move.to) == EntryKind::Missing) {
                move.done = carryOut(move);
                progress = progress || move.done;
            }
        }
        if (progress)
            continue;
        for (auto& move : moves) {
            if (move.done || !closesCycle(moves, move))
                continue;
            const std::string aside = FilePlacer::setAside(syncPath + "/" + move.from);
            if (aside.empty()) {
                log().warning("FS Move Failed: cannot set " + move.from + " aside: " + std::strerror(errno));
                move.done = true;
                continue;
            }
            move.aside = aside;
            localMoves.emplace_back(move.from, relativeToSyncPath(aside));
            move.from = localMoves.back().second;
            progress = true;
            break;
        }
    }
    // One that was set aside and still could not go (a failed rename) returns to where it was.
    for (auto& move : moves) {
        if (move.aside.empty())
            continue;
        if (!move.done && move.from != move.original) {
            if (renameNoReplace(syncPath + "/" + move.from, syncPath + "/" + move.original))
                localMoves.emplace_back(move.from, move.original);
            else
                log().error("FS Move: " + move.original + " is left as " + move.from);
        }
        FilePlacer::releaseAside(move.aside);
    }
}

// ---- deletions ---------------------------------------------------------------------------------

void FSWorker::doEndSyncDeleteFiles(int& removed)
{
    OMBRIX_TRACE(log(), "doEndSyncDeleteFiles");
    if (deltaRecords.empty() || stopRequested)
        return;
    try {
        for (const auto& entry : deltaRecords) {
            FSSyncRecordPtr record = asSyncRecord(entry);
            if (record && record->isDeleted == 1 && !isSkipRecord(*record)) {
                if (processRecordDelete(record, syncPath + "/" + record->localFullPath))
                    ++removed;
            }
            if (stopRequested)
                break;
        }
    } catch (const Poco::Exception& exc) {
        log().error("doEndSyncDeleteFiles" + std::string("Poco Exception caught : ") + exc.displayText() + " " +
                    exc.message());
        loggedIn = false;
    } catch (const Ombrix::Exception& exc) {
        log().error("doEndSyncDeleteFiles" + std::string("Exception caught : ") + exc.message());
        loggedIn = false;
    } catch (...) {
        log().error("doEndSyncDeleteFiles" + std::string("Unknown Exception caught : "));
        loggedIn = false;
    }
}

bool FSWorker::processRecordDelete(FSSyncRecordPtr& record, const std::string& localPath)
{
    if (!record || isSkipRecord(*record) || isTopLevel(record->localFullPath) ||
        !FilePlacer::staysInside(syncPath, record->localFullPath))
        return false;
    const EntryKind kind = entryKindOf(localPath);
    if (kind == EntryKind::Missing || !caseSensitiveFileExists(localPath)) {
        log().debug("FS Delete Local: nothing at " + record->localFullPath);
        return false;
    }
    if (kind == EntryKind::Folder) {
        // Keeps what was never synced or changed since: the folder then stays with it.
        if (!removeServerDeletedFolder(localPath))
            return false;
    } else if (kind == EntryKind::File) {
        const std::string why = whyKeepLocalFile(*record, localPath);
        if (!why.empty()) {
            log().debug("FS Delete Local File, " + why + ", kept: " + record->localFullPath);
            return false;
        }
        if (::unlink(localPath.c_str()) != 0) {
            log().error("Failed deleting file/dir " + record->localFullPath + ": " + std::strerror(errno));
            return false;
        }
    } else {
        // A link or a special file there is the user's own: never ours to remove.
        log().debug("FS Delete Local: not a synced item, kept: " + record->localFullPath);
        return false;
    }
    log().debug("FS Delete Local Directory OK: " + record->localFullPath);
    syncDB->activityAdd(std::make_shared<FSActivity>(2, FSActivity::DELETE, record->name, record->localFullPath,
                                                     record->friendlyName));
    return true;
}

// ---- folders and files -------------------------------------------------------------------------

bool FSWorker::processDirectoryRecord(FSSyncRecordPtr& record, const std::string& localPath)
{
    if (createFilePathIfNeeded(localPath))
        return true;
    reportError("Failed Creating Local Path  : " + record->localFullPath, record->fullPath, record->friendlyName,
                FSActivity::ERROR);
    return false;
}

bool FSWorker::createFilePathIfNeeded(const std::string& path)
{
    const std::string rel = path == syncPath ? std::string() : relativeToSyncPath(path);
    if (path != syncPath && (rel.empty() || !FilePlacer::staysInside(syncPath, rel + "/x"))) {
        log().error("FS Failed creating directory " + path + " (outside the sync folder or behind a link)");
        reportError("Failed Creating Directory", path, "", FSActivity::ERROR);
        return false;
    }
    const EntryKind kind = entryKindOf(path);
    if (kind != EntryKind::Missing) {
        if (kind != EntryKind::Folder && path != syncPath) {
            // The user's file (or something else) stands where the server has a folder: it stays.
            reportError("A local item that is no folder is in the way of the folder " + relativeToSyncPath(path), path,
                        "", FSActivity::ERROR);
            return false;
        }
        if (!caseSensitiveFileExists(path))
            log().error("Case Sensitive Path Check Failed " + path);
        return true;
    }
    try {
        Poco::File(path).createDirectories();
    } catch (const Poco::Exception& exc) {
        log().error("FS Failed creating directory " + path + ": " + exc.displayText());
    }
    if (entryKindOf(path) == EntryKind::Missing) {
        log().error("FS Failed creating directory " + path);
        reportError("Failed Creating Directory", path, "", FSActivity::ERROR);
        return false;
    }
    return true;
}

bool FSWorker::placeDeltaItem(const FSSyncRecordPtr& recordIn, bool addActivity, int& changed, int& conflicts,
                              std::string& why)
{
    FSSyncRecordPtr record = recordIn;
    if (!FilePlacer::staysInside(syncPath, record->localFullPath)) {
        why = "its path leads out of the sync folder";
        return false;
    }
    const std::string localPath = syncPath + "/" + record->localFullPath;
    const std::string sentKey = FSSyncDB::convertToLinuxPath(record->fullPath);

    SentItem sent;
    if (record->type == 0) {
        if (takeSent(sentKey, 0, 0, 0, sent)) {
            log().debug("Folder Recently Uploaded: Skip Creating local Folder " + record->localFullPath);
            return true;
        }
        return processDirectoryRecord(record, localPath);
    }

    // Once made or found in this step a folder stays: only the user could take it away, and then
    // the placement fails and the item is tried again later.
    const std::string folder = localFolderOf(*record);
    if (foldersPlaced.count(folder) == 0) {
        if (!createFilePathIfNeeded(folder))
            return false;
        foldersPlaced.insert(folder);
    }
    if (takeSent(sentKey, record->type, record->size, record->modified, sent)) {
        log().debug("FS Recently Updated: Skip Creating Conflict File " + record->localFullPath);
        ::unlink(cachedCopyPath(*record).c_str());
        recordSentProps(localPath, record, sent);
        return true;
    }
    bool identical = false;
    bool absent = false;
    if (isConflictedFile(record, localPath, identical, &absent)) {
        if (identical) {
            ::unlink(cachedCopyPath(*record).c_str());
            updateObjectProps(localPath, record);
            return true;
        }
        if (!copyToConflictFile(record, localPath))
            return false;
        ++conflicts;
        return true;
    }
    bool conflicted = false;
    FileState placedState;
    if (!copyToFile(record, localPath, addActivity, conflicted, &placedState, absent))
        return false;
    if (conflicted) {
        ++conflicts;
        return true;
    }
    updateObjectProps(localPath, record, placedState.exists ? &placedState : nullptr);
    ++changed;
    return true;
}

bool FSWorker::placeFromCache(FSSyncRecord& record, const std::string& target, bool replace, std::string& error,
                              FilePlacer::Outcome& outcome, const FilePlacer::TargetCheck& stillReplaceable,
                              FileState* placed)
{
    const std::string cached = cachedCopyPath(record);
    // The time goes on before the file appears, so nobody sees it with the download's time (the
    // download gave it already, unless the copy was touched since).
    struct stat st {};
    if (entryKindOf(cached, &st) != EntryKind::File) {
        outcome = FilePlacer::place(cached, target, replace, error, stillReplaceable);
        return outcome == FilePlacer::Outcome::Placed;
    }
    bool touched = false;
    try {
        const Poco::Timestamp wanted = AttributeManager::getUTCTimestamp(record.modified);
        const Poco::Timestamp::TimeVal has = static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                             static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_nsec / 1000);
        if (has != wanted.epochMicroseconds()) {
            AttributeManager::setLastModified(wanted, cached);
            touched = true;
        }
        touched = AttributeManager::setAttributes(record.attribs, Poco::File(cached)) || touched;
    } catch (const Poco::Exception&) {
        log().error("FS Unknown Exception setting last modified on copied file " + target);
        touched = true;
    }
    // The look taken above serves the placement unless the copy's times or bits changed since.
    if (touched) {
        outcome = FilePlacer::place(cached, target, replace, error, stillReplaceable);
        return outcome == FilePlacer::Outcome::Placed;
    }
    bool renamed = false;
    outcome = FilePlacer::place(cached, st, target, replace, error, stillReplaceable, &renamed);
    // A rename keeps the file as the look found it (a copy across file systems does not).
    if (outcome == FilePlacer::Outcome::Placed && renamed && placed)
        *placed = FileState::from(st);
    return outcome == FilePlacer::Outcome::Placed;
}

bool FSWorker::copyToFile(FSSyncRecordPtr& record, const std::string& localPath, bool addActivity, bool& conflicted,
                          FileState* placedState, bool targetAbsent)
{
    conflicted = false;
    std::string error;
    FilePlacer::Outcome outcome = FilePlacer::Outcome::Failed;
    // The file was judged replaceable before the download was placed; placing it may take long
    // enough (a copy across file systems) for the user to edit or create it meanwhile.
    const auto stillReplaceable = [&] {
        bool identical = false;
        return !isConflictedFile(record, localPath, identical) || identical;
    };
    // Where nothing was (the usual case: a new file) the file goes in only while the name is free,
    // in one step; a name the user took meanwhile is judged again as any other before it is replaced.
    bool placed = false;
    if (targetAbsent)
        placed = placeFromCache(*record, localPath, false, error, outcome, {}, placedState);
    if (!targetAbsent || (!placed && outcome == FilePlacer::Outcome::TargetExists))
        placed = placeFromCache(*record, localPath, true, error, outcome, stillReplaceable, placedState);
    if (!placed) {
        if (outcome == FilePlacer::Outcome::TargetChanged) {
            log().information("FS File changed while the server's version was placed, kept: " +
                              record->localFullPath);
            conflicted = true;
            return copyToConflictFile(record, localPath);
        }
        log().error("FS Poco Exception:" + error + " Error copying To " + record->localFullPath);
        reportError("Error copying file : " + error, record->localFullPath, "", FSActivity::ERROR);
        return false;
    }
    if (addActivity)
        addDownloadActivity(*record);
    return true;
}

void FSWorker::addDownloadActivity(const FSSyncRecord& record)
{
    syncDB->activityAdd(std::make_shared<FSActivity>(
        2, FSActivity::DOWNLOAD, record.name + " (" + Ombrix::Util::readableFileSize(record.size, 2) + ")",
        record.localFullPath, record.friendlyName));
}

bool FSWorker::mayGoAhead(const FSSyncRecord& record)
{
    if (record.type != 1 || record.isDeleted == 1 || isSkipRecord(record) || record.id.isNull() ||
        record.localFullPath.empty())
        return false;
    std::lock_guard<std::mutex> lock(sentPathsMutex);
    return sentPaths.empty();
}

bool FSWorker::goesStraightIn(const FSSyncRecord& record)
{
    return mayGoAhead(record) && record.size >= 0 && !AttributeManager::asksExecutable(record.attribs) &&
           AttributeManager::getUTCTimestamp(record.modified).epochMicroseconds() % 1000000 == 0;
}

bool FSWorker::placeAhead(const FSSyncRecordPtr& record)
{
    // Only the plain case goes ahead: a new file for a free name in a folder that is there or can
    // be made. Anything else waits for the apply step, which looks at it as at any other item.
    if (!record || !mayGoAhead(*record) || !FilePlacer::staysInside(syncPath, record->localFullPath))
        return false;
    const std::string folder = localFolderOf(*record);
    if (foldersAhead.count(folder) == 0) {
        if (entryKindOf(folder) == EntryKind::Missing) {
            try {
                Poco::File(folder).createDirectories();
            } catch (const Poco::Exception&) {
            }
        }
        if (entryKindOf(folder) != EntryKind::Folder)
            return false;
        foldersAhead.insert(folder);
    }
    // Anything at all under the name (the user's file, say, which may even be the same) is for the
    // apply step to judge, once.
    const std::string localPath = syncPath + "/" + record->localFullPath;
    struct stat st {};
    if (::lstat(localPath.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    std::string error;
    FilePlacer::Outcome outcome = FilePlacer::Outcome::Failed;
    FileState placed;
    if (!placeFromCache(*record, localPath, false, error, outcome, {}, &placed))
        return false;
    if (!placed.exists)
        placed = FileState::of(localPath);
    notePlacedAhead(record, localPath, placed);
    return true;
}

void FSWorker::notePlacedAhead(FSSyncRecordPtr record, const std::string& localPath, const FileState& state)
{
    updateObjectProps(localPath, record, state.exists ? &state : nullptr);
    placedAhead[record->id] = PlacedAhead{record, state};
}

void FSWorker::takeBackPlacedAhead()
{
    for (const auto& [id, ahead] : placedAhead) {
        // The round ended before its apply step took the file over: back to the cache it goes,
        // where the next round finds it, unless the user changed, moved or replaced it meanwhile.
        std::string error;
        const std::string localPath = syncPath + "/" + ahead.record->localFullPath;
        const FileState now = FileState::of(localPath);
        if (now.exists && now == ahead.state &&
            FilePlacer::place(localPath, cachedCopyPath(*ahead.record), false, error) == FilePlacer::Outcome::Placed)
            continue;
        log().warning("A file placed before its round ended stays: " + localPath +
                      (error.empty() ? std::string() : " (" + error + ")"));
    }
    placedAhead.clear();
}

} // namespace Ombrix::Sync
