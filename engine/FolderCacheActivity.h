#pragma once

#include "DirectoryLister.h"
#include "EmptiedFolder.h"
#include "FSChildren.h"
#include "FSMemoryFSCache.h"
#include "FolderData.h"
#include "FolderRecordPrefetch.h"
#include "ScanScope.h"
#include "UnchangedFileTest.h"

#include <DataSyncStore.h>
#include <FSSyncDB.h>
#include <FSSyncRecord.h>
#include <RecordMap.h>
#include <ThreadActivity.h>

#include <Poco/RegularExpression.h>
#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ombrix::Sync {

// One scan pass of the local sync folder (or of the part a ScanScope names): reads the folders into
// memory, compares each with its records in the sync database, and leaves the records of new, changed and vanished items as the
// change list that the sync worker uploads. The pass writes to the database only activity entries
// and the removal of sync folders whose top-level folder is gone.
//
// What the pass takes from its owner (the sync worker) comes in through the constructor: the sync
// folder's path, the database, the device's client id and friendly name, the account and network
// folder name for path translation, the settings list (copied; element 0 is read) and the owner's
// stop flag, which must outlive the object. The listing seam defaults to the real file system.
class FolderCacheActivity {
public:
    using StorePtr = std::shared_ptr<Ombrix::DataSync::DataSyncStore>;

    FolderCacheActivity(const std::string& syncPath, std::shared_ptr<FSSyncDB>& syncDB, const std::string& hostName,
                        const std::string& friendlyName, const std::string& os, const std::string& account,
                        const std::string& networkFolderName, bool checkModTime, RecordList& settings,
                        const std::atomic<bool>& stopFlag, DirectoryListerPtr lister = DirectoryLister::system());
    // Requests a stop and waits for a running pass to end.
    ~FolderCacheActivity();
    FolderCacheActivity(const FolderCacheActivity&) = delete;
    FolderCacheActivity& operator=(const FolderCacheActivity&) = delete;

    // Started on a thread of its own by the owner, which asks whether it still runs, stops it and
    // waits for it. The results below mean something once it has stopped running; the object may
    // be freed once it has been waited for (the destructor waits too).
    Ombrix::ThreadActivity& activity() { return activity_; }
    void run();

    // What this pass looks at (the whole folder unless told otherwise); set before it starts.
    void limitTo(ScanScope scope) { scope_ = std::move(scope); }
    const ScanScope& scope() const { return scope_; }

    bool changesDetected() const { return !changeList_.empty(); }
    bool changesLimited() const { return limited_; }
    // The pass compared everything it was to look at: not stopped, not ended early by an error.
    bool finished() const { return finished_; }
    int numConflictsDetected() const { return numConflicts_; }
    // Appends the change list to out (out is not emptied).
    void getChangeList(std::vector<Ombrix::DataSync::DataSyncRecordPtr>& out) const;
    // Folders that still exist but lost every recorded entry in this pass (see EmptiedFolder), in
    // path order; filled only by a pass that ran to its end.
    const std::vector<EmptiedFolder>& emptiedFolders() const { return emptied_; }
    const FSMemoryFSCache& tree() const { return tree_; }
    // The on-disk paths (absolute) of the changed files whose names the disk holds in another
    // normal form than their records, by the records' localFullPath. The tree goes with this
    // object; the uploads still have to open these files.
    const std::map<std::string, std::string>& diskPaths() const { return diskPaths_; }
    unsigned dirCount() const { return dirCount_; }

    // Record lookups of the pass. Local paths are compared in Unicode NFC on both sides: a name
    // that another device stored in decomposed form is still the file on disk.
    void loadCache(StorePtr& store);
    FSSyncRecordPtr getRecordforFullPath(StorePtr& store, const std::string& relPath);
    void getChildrenRecordsforParent(StorePtr& store, const std::string& parentRelPath,
                                     std::vector<FSSyncRecordPtr>& out);
    bool checkIfUTF8PathExists(StorePtr store, const std::string& parentRelPath, const std::string& name);

    // Compares one folder's entries with the records.
    void processChildren(StorePtr store, FSChildrenPtr& children, FolderData& folder);
    // True when the file must be left for a later pass because another program holds it.
    bool inUse(const std::string& fullPath);
    // True when a conflict copy of the file lies beside it (counted in numConflictsDetected).
    bool checkForConflict(const std::string& fullPath, FSChildrenPtr& children);

private:
    // A record taken into the store for one folder, with its place in the store (only a release
    // takes a place out of the store, so it stays valid until then).
    struct Taken {
        FSSyncRecordPtr record;
        std::map<Poco::UUID, Ombrix::DataSync::DataSyncRecordPtr>::iterator slot;
    };

    bool stopRequested() const;
    // Every record at once, read while the whole tree is walked (the pass when a stored path may
    // be in another normal form); false when they could not be read.
    bool readWhole(StorePtr& store);
    // Only the scope's folders and the records they need; false when the records could not be read.
    bool readScope(StorePtr& store, std::vector<FSMemoryFSCache::Start>& starts);
    // The scope as folders of the tree (those inside the sync folder that are there now), none
    // below another one that is walked whole; empty with whole set when only a whole pass will do.
    std::vector<FSMemoryFSCache::Start> scopeStarts(bool& whole);
    // True when the folder at parentPath holds diskName under a second spelling of its NFC name
    // too (or cannot be listed); listings keeps what was listed.
    bool hasSecondSpelling(const std::string& parentPath, const std::string& diskName, const std::string& name,
                           std::map<std::string, std::vector<std::string>>& listings);
    // True when a record may hold its local path in another normal form than NFC: per-folder
    // look-ups, which match stored paths byte for byte, could then miss it.
    bool storeHoldsOtherForms();
    // Reads records of the database into the store and indexes (those it holds already are kept
    // as they are). Throws when the records cannot be read. A whole pass holds every record already.
    void loadRecords(StorePtr& store, FSSyncDB::LocalScope scope, const std::string& relPath,
                     std::vector<Taken>* taken = nullptr);
    // A whole pass that reads the records of each folder as the comparison reaches it: the tree
    // first, then readFolderRecords before and releaseRecords after each folder.
    bool readTree(StorePtr& store);
    void readFolderRecords(StorePtr& store, const FolderData& folder, std::vector<Taken>& taken);
    // Lets go of the records taken for a folder that are no longer needed.
    void releaseRecords(StorePtr& store, std::vector<Taken>& taken);
    // Takes the records in leaving_ out of the parent index.
    void dropFromParentIndex();
    // Takes records read from the database into the store and the indexes (see loadRecords).
    void adoptRecords(StorePtr& store, std::vector<FSSyncRecordPtr>& records, std::vector<Taken>* taken);
    // Takes a record read from the database into the indexes.
    void indexLoaded(FSSyncRecordPtr record);
    bool hasLiveFolderRecord(const std::string& relPath);
    // Drops the skip entries of what this pass looks at: it lists them again.
    void clearScopeSkips(const std::vector<FSMemoryFSCache::Start>& starts);
    void noteDiskPaths();
    void readSettings();
    bool topLevelFoldersPresent(const std::vector<std::string>& syncFolders);
    void pause();
    void compileSkipRegex();
    bool skipRegexMatches(const std::string& name) const;
    // The sync folder the server path belongs to, by whole path components; empty when none.
    std::string syncFolderOf(const std::string& remotePath, const std::vector<std::string>& syncFolders) const;
    void examineFolder(StorePtr& store, FSChildrenPtr& children, const std::vector<std::string>& syncFolders,
                       unsigned long number);
    void markVanished(StorePtr& store, FSChildren& children);
    // Marks the record and every live record below it deleted, finding them whatever the normal
    // form of their stored paths; the number marked.
    std::size_t markSubtreeDeleted(StorePtr& store, const FSSyncRecordPtr& top);
    // The id of a new record at a path: the path's own id, unless this pass has just deleted the
    // record of another kind that holds it (its deletion must still reach the server).
    Poco::UUID newRecordId(StorePtr& store, const std::string& relPath, int type) const;
    // The server path of the folder's live record, or the translation of its local path.
    std::string remoteFolderPath(StorePtr& store, const std::string& relPath);
    // The server path of a new entry, from its folder's server path; empty when unusable.
    std::string remoteChildPath(const std::string& relPath, const std::string& remoteParent,
                                const std::string& name) const;
    void compareFile(StorePtr& store, const FSEntry& entry, FSChildrenPtr& children, const FolderData& folder,
                     const std::string& relPath, const std::string& fullPath,
                     std::optional<std::string>& remoteParent);
    // Adds a found file's size to the pass totals; true when the pass has reached its limits.
    bool countAndCheckLimits(Poco::Int64 size, bool changed);
    void addSkipActivity(const std::string& message, const std::string& path);
    void indexRecord(const FSSyncRecordPtr& record);
    // The NFC form of a record's path as an index key (see the indexes).
    std::string_view keyOf(const std::string& text);
    void addToStore(StorePtr& store, const FSSyncRecordPtr& record);
    bool inStore(const FSSyncRecordPtr& record) const;

    Ombrix::ThreadActivity activity_;
    ScanScope scope_;
    // Set while a pass reads records folder by folder (a limited pass, or a whole one whose
    // records all hold NFC paths) rather than all at once; loaded_ says what has been read.
    bool partial_ = false;
    bool byFolder_ = false; // a whole pass reading them as the comparison reaches each folder
    std::unique_ptr<FolderRecordPrefetch> prefetch_;
    // The records of the folder just compared that are no longer needed, on their way to be freed.
    std::vector<FSSyncRecordPtr> released_;
    std::vector<const FSSyncRecord*> leaving_; // of those, the ones the parent index holds
    std::set<std::pair<int, std::string>> loaded_;
    unsigned dirCount_ = 0;
    std::string syncPath_;
    std::shared_ptr<FSSyncDB> syncDB_;
    std::string hostName_;
    std::string friendlyName_;
    bool limited_ = false;
    bool finished_ = false;
    Poco::UInt64 bytesFound_ = 0;
    Poco::UInt64 filesFound_ = 0;
    // The indexes hold the store's own record objects (no lookup by id for every file). Their
    // keys view the NFC path inside the record of the same entry (the scan never changes a
    // record's paths) or, for a path stored in another form, its NFC copy in ownedKeys_: a
    // hundred thousand records then cost no key copies.
    std::unordered_multimap<std::string_view, FSSyncRecordPtr> parentIndex_; // NFC local parent -> live records
    std::vector<Ombrix::DataSync::DataSyncRecordPtr> changeList_;
    std::map<std::string, std::string> diskPaths_;
    std::unordered_map<std::string_view, FSSyncRecordPtr> pathIndex_; // NFC local path -> record (deleted too)
    std::deque<std::string> ownedKeys_;
    std::unordered_multimap<std::string, FSSyncRecordPtr> nameIndex_; // NFC parent "\n" NFC name -> live records
    bool nameIndexBuilt_ = false;
    std::unordered_set<const Ombrix::DataSync::DataSyncRecord*> replaced_; // pushed out of the store this pass
    std::string account_;
    std::string networkFolderName_;
    int numConflicts_ = 0;
    RecordList settings_;
    // The unchanged-file test on the owner's settings (built when the settings are read).
    std::optional<UnchangedFileTest> unchangedTest_;
    std::vector<std::string> uploadRestrictions_;
    std::string skipRegex_;
    std::string skipInUseCheck_;
    std::string disableDotDot_;
    const std::atomic<bool>& stopFlag_;
    FSMemoryFSCache tree_;
    std::string uploadRestrictionsText_;
    std::unique_ptr<Poco::RegularExpression> skipExpression_;
    DirectoryListerPtr lister_;
    std::vector<EmptiedFolder> emptied_;
    // The folder whose conflict copies are listed below, so that many changed files in one
    // folder do not each walk all of their siblings.
    FSChildrenPtr conflictFolder_;
    std::vector<std::string> conflictCopies_;
};

} // namespace Ombrix::Sync
