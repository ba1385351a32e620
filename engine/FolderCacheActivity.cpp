#include "FolderCacheActivity.h"

#include "ConflictCopyName.h"
#include "FileDescriptor.h"

#include "TraceLog.h"
#include "NameNormalizer.h"

#include <AttributeManager.h>
#include <CloudPath.h>
#include <Clock.h>
#include <Exception.h>
#include <FSActivity.h>
#include <FSUtil.h>
#include <OmbrixConstants.h>
#include <Util.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/Thread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

const std::string kSkipRegex = "skipregex";
const std::string kSkipInUseCheck = "skipinusecheck";
const std::string kLocalFile = "Local File";

// Limits of one pass: the rest waits for the pass after the upload.
constexpr Poco::UInt64 kMaxBytesPerPass = 104857600;
constexpr Poco::UInt64 kMaxFilesPerPass = 5000;
constexpr std::size_t kMaxServerPathLength = 3500;
constexpr long kPauseMs = 5000;
constexpr long kPauseSliceMs = 250;
// Folders whose records are read ahead of the comparison (about ten records each).
constexpr std::size_t kPrefetchFolders = 512;
// Each with a connection of its own; a fourth gains nothing, the comparison cannot keep up.
constexpr std::size_t kPrefetchThreads = 3;

Poco::Logger& logger()
{
    static Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    return log;
}

std::string secsSince(const Poco::Stopwatch& watch)
{
    return std::to_string(watch.elapsedSeconds());
}

bool hasBadChars(const std::string& name)
{
    if (name == ".cache" || (!name.empty() && name[0] == '~'))
        return true;
    return name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

// Names that belong to the desktop or to this client's own bookkeeping, and conflict copies.
bool isNeverSyncedFile(const std::string& name)
{
    static const char* const kParts[] = {"ombrix.db", "Thumbs.db", "thumbs.db", "desktop.ini", "Desktop.ini",
                                         ".tmp",      ".lnk",      "Conflict_", "sync.ico",    ".DS_Store"};
    for (const char* part : kParts) {
        if (name.find(part) != std::string::npos)
            return true;
    }
    return !Ombrix::Util::isAllowedFile(name);
}

// Office documents and text are opened, read and closed by their programs: never held.
bool skipsInUseTest(const std::string& extension)
{
    static const char* const kExtensions[] = {"doc", "docx", "txt", "xls", "xlsx", "ppt", "pptx"};
    const std::string lower = Poco::toLower(extension);
    for (const char* ext : kExtensions) {
        if (lower == ext)
            return true;
    }
    return false;
}

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameKey(const std::string& nfcParent, const std::string& nfcName)
{
    return nfcParent + "\n" + nfcName;
}

FSSyncRecordPtr asSyncRecord(const Ombrix::DataSync::DataSyncRecordPtr& record)
{
    return std::dynamic_pointer_cast<FSSyncRecord>(record);
}

// Lowers the calling thread's priority for the pass and puts it back afterwards: pool threads
// run other work later.
class LowPriority {
public:
    LowPriority() : thread_(Poco::Thread::current())
    {
        if (!thread_)
            return;
        previous_ = thread_->getPriority();
        thread_->setPriority(Poco::Thread::PRIO_LOWEST);
        if (thread_->getPriority() != Poco::Thread::PRIO_LOWEST)
            OMBRIX_TRACE(logger(), "FCA: failed to change thread priority ");
    }
    ~LowPriority()
    {
        if (thread_)
            thread_->setPriority(previous_);
    }
    LowPriority(const LowPriority&) = delete;
    LowPriority& operator=(const LowPriority&) = delete;

private:
    Poco::Thread* thread_;
    Poco::Thread::Priority previous_ = Poco::Thread::PRIO_NORMAL;
};


// The whole tree's walk on a thread of its own, handing over each folder in path order as soon as
// it has been read, so that the comparison of the first folders goes on while the rest are read.
class TreeWalk {
public:
    TreeWalk(FSMemoryFSCache& tree, std::string root, bool disableDotDot, const std::atomic<bool>& stopFlag)
        : tree_(tree), root_(std::move(root)), disableDotDot_(disableDotDot), stopFlag_(stopFlag)
    {
    }
    ~TreeWalk() { end(); }
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;

    void start()
    {
        thread_ = std::thread([this] {
            bool failed = false;
            try {
                tree_.initFromPath(root_, disableDotDot_, &stopFlag_,
                                   [this](const FSChildrenPtr& folder) { return hand(folder); });
            } catch (...) {
                failed = true;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
            failed_ = failed;
            changed_.notify_all();
        });
    }

    // The next folder in path order, waiting for it; null once the walk has ended.
    FSChildrenPtr next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || done_; });
        if (ready_.empty())
            return nullptr;
        FSChildrenPtr folder = std::move(ready_.front());
        ready_.pop_front();
        return folder;
    }

    // Ends the walk (wherever it is) and waits for it; true when it had read the whole tree.
    bool end()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = cancelled_ || !done_;
        }
        if (thread_.joinable())
            thread_.join();
        return !cancelled_ && !failed_ && !stopFlag_.load();
    }

private:
    bool hand(const FSChildrenPtr& folder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_)
            return false;
        ready_.push_back(folder);
        changed_.notify_all();
        return true;
    }

    FSMemoryFSCache& tree_;
    const std::string root_;
    const bool disableDotDot_;
    const std::atomic<bool>& stopFlag_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FSChildrenPtr> ready_;
    bool done_ = false;
    bool failed_ = false;
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace

FolderCacheActivity::FolderCacheActivity(const std::string& syncPath, std::shared_ptr<FSSyncDB>& syncDB,
                                         const std::string& hostName, const std::string& friendlyName,
                                         const std::string& /*os*/, const std::string& account,
                                         const std::string& networkFolderName, bool /*checkModTime*/,
                                         RecordList& settings, const std::atomic<bool>& stopFlag,
                                         DirectoryListerPtr lister)
    : activity_([this] { run(); }, "FolderScan"), syncPath_(syncPath), syncDB_(syncDB), hostName_(hostName),
      friendlyName_(friendlyName), account_(account), networkFolderName_(networkFolderName), settings_(settings),
      stopFlag_(stopFlag), tree_(lister), lister_(lister ? std::move(lister) : DirectoryLister::system())
{
}

FolderCacheActivity::~FolderCacheActivity()
{
    activity_.stop();
    activity_.wait();
}

bool FolderCacheActivity::stopRequested() const
{
    return stopFlag_.load() || (activity_.isRunning() && activity_.isStopped());
}

void FolderCacheActivity::noteDiskPaths()
{
    diskPaths_.clear();
    for (const auto& change : changeList_) {
        const auto record = std::dynamic_pointer_cast<FSSyncRecord>(change);
        if (!record || record->isDeleted || record->type == 0)
            continue;
        std::string diskPath = tree_.diskPathOf(record->localFullPath);
        if (!diskPath.empty() && diskPath != syncPath_ + "/" + record->localFullPath)
            diskPaths_.emplace(record->localFullPath, std::move(diskPath));
    }
}

void FolderCacheActivity::getChangeList(std::vector<Ombrix::DataSync::DataSyncRecordPtr>& out) const
{
    out.insert(out.end(), changeList_.begin(), changeList_.end());
}

void FolderCacheActivity::readSettings()
{
    const RecordMap first = settings_.empty() ? RecordMap() : settings_.front();
    uploadRestrictionsText_ = Poco::toLower(recordValue(first, Ombrix::UPLOAD_RESTRICTIONS));
    uploadRestrictions_.clear();
    if (!uploadRestrictionsText_.empty()) {
        std::string::size_type start = 0;
        while (start <= uploadRestrictionsText_.size()) {
            auto bar = uploadRestrictionsText_.find('|', start);
            if (bar == std::string::npos)
                bar = uploadRestrictionsText_.size();
            if (bar > start)
                uploadRestrictions_.push_back(uploadRestrictionsText_.substr(start, bar - start));
            start = bar + 1;
        }
    }
    skipRegex_ = recordValue(first, kSkipRegex);
    skipInUseCheck_ = recordValue(first, kSkipInUseCheck);
    disableDotDot_ = recordValue(first, Ombrix::DISABLEDOTDOT);

    unchangedTest_.emplace(settings_);
}

void FolderCacheActivity::run()
{
    Poco::Logger& log = logger();
    bytesFound_ = 0;
    filesFound_ = 0;
    readSettings();
    LowPriority lowPriority;

    // However the pass ends, the threads reading records ahead end with it.
    struct PrefetchEnd {
        std::unique_ptr<FolderRecordPrefetch>& prefetch;
        ~PrefetchEnd() { prefetch.reset(); }
    } prefetchEnd{prefetch_};
    try {
        Poco::Stopwatch watch;
        if (scope_.whole)
            syncDB_->activityDeleteAllErrors(FSActivity::SKIP);

        // A sync folder that is not there at all (an unmounted disk, a path that went away) is not
        // a folder whose content the user deleted: nothing is cleaned and nothing compared.
        struct stat rootStat {};
        if (::stat(syncPath_.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
            log.error("FC: Sync folder missing or not a folder, Quitting Activity: " + syncPath_);
            return;
        }
        std::vector<std::string> syncFolders;
        syncDB_->getSyncFolders(syncFolders);
        if (!topLevelFoldersPresent(syncFolders)) {
            log.information("FC: Top Level Path doesn't exist: Quitting Activity ");
            return;
        }

        pause();

        watch.start();
        StorePtr store = std::make_shared<Ombrix::DataSync::DataSyncStore>();
        bool whole = scope_.whole;
        std::vector<FSMemoryFSCache::Start> starts;
        if (!whole)
            starts = scopeStarts(whole);
        // Records are read folder by folder (a whole pass never holds them all) unless a stored
        // path may be spelled in another normal form: only the full load compares those in NFC.
        // A whole pass starts its walk and its reads folder by folder while that is checked (most
        // stores hold no such path), and lets them go again when it must load everything. A pass
        // that reads records folder by folder compares each folder as soon as the walk has read
        // it; the others walk first. Both go in path order.
        std::unique_ptr<TreeWalk> walk;
        if (whole) {
            if (!readTree(store))
                return;
            walk = std::make_unique<TreeWalk>(tree_, syncPath_, disableDotDot_ == "1", stopFlag_);
            walk->start();
        }
        const bool otherForms = storeHoldsOtherForms();
        if (!whole && otherForms) {
            log.information("FCA: Records hold paths in another normal form, scanning the whole folder");
            whole = true;
        }
        if (walk && otherForms) {
            walk->end();
            walk.reset();
            prefetch_.reset();
        }
        if (!whole ? !readScope(store, starts) : otherForms && !readWhole(store))
            return;
        if (!byFolder_)
            OMBRIX_TRACE(log, "FCA: Scan complete   ... " + std::to_string(tree_.folders.size()) + " folders " +
                                  std::to_string(tree_.fileCount) + " files. Took " + secsSince(watch) + " secs");

        compileSkipRegex();
        unsigned long number = 0;
        std::vector<Taken> folderRecords;
        // The tree belongs to the walk's thread until it has ended: without one it is read here,
        // with one not even its first folder is looked at.
        decltype(tree_.folders.begin()) read{};
        if (!walk)
            read = tree_.folders.begin();
        const auto nextFolder = [&]() -> FSChildrenPtr {
            if (walk)
                return walk->next();
            return read == tree_.folders.end() ? nullptr : (read++)->second;
        };
        for (FSChildrenPtr children; (children = nextFolder());) {
            if (stopRequested())
                break;
            if (limited_) {
                OMBRIX_TRACE(log, "FC: Quitting Activity ");
                break;
            }
            ++dirCount_;
            if (byFolder_)
                readFolderRecords(store, children->folder, folderRecords);
            examineFolder(store, children, syncFolders, ++number);
            if (byFolder_)
                releaseRecords(store, folderRecords);
        }
        if (walk) {
            const bool wholeTree = walk->end();
            OMBRIX_TRACE(log, "FCA: Scan complete   ... " + std::to_string(tree_.folders.size()) + " folders " +
                                  std::to_string(tree_.fileCount) + " files. Took " + secsSince(watch) + " secs");
            if (!wholeTree && !limited_ && !stopRequested()) {
                // Only part of the tree was read: what was not is unknown, and nothing is sent.
                log.error("FCA: The folder walk ended early, Quitting Activity ");
                emptied_.clear();
                return;
            }
        }
        if (stopRequested()) {
            // A pass cut short mid-folder has compared part of the tree only: its half-made
            // list (some deletions without the rest of their folder) is worth nothing.
            OMBRIX_TRACE(log, "FC: Quitting Activity ");
            emptied_.clear();
            return;
        }

        for (const auto& record : store->getDirtyRecords())
            changeList_.push_back(record);
        noteDiskPaths();

        for (const std::string& path : tree_.skipped)
            addSkipActivity("Skipping file/folder with bad characters", path);

        OMBRIX_TRACE(log, "FCA: Dirs: " + std::to_string(dirCount_) +
                              " Ignored: " + std::to_string(tree_.skipped.size()) + " items" +
                              " Changes: " + std::to_string(changeList_.size()) + " items");
        finished_ = true;
    } catch (const Poco::Exception& e) {
        changeList_.clear();
        log.error("run Exception caught : " + e.displayText());
    } catch (const Ombrix::Exception& e) {
        changeList_.clear();
        log.error("run Exception caught : " + e.message());
    } catch (const std::exception& e) {
        changeList_.clear();
        log.error(std::string("run Exception caught : ") + e.what());
    } catch (...) {
        changeList_.clear();
        log.error("run Unknown Exception caught : ");
    }
    OMBRIX_TRACE(log, "FCA: Ending Activity ");
}

bool FolderCacheActivity::readWhole(StorePtr& store)
{
    Poco::Logger& log = logger();
    partial_ = false;
    byFolder_ = false;
    // A pass that was to look at part of the folder clears the skip entries of all of it now.
    if (!scope_.whole)
        syncDB_->activityDeleteAllErrors(FSActivity::SKIP);
    // The records load (and are indexed) while the tree is read: one waits on the disk, the
    // other mostly on the processor, and the pass takes about as long as the longer of the two.
    bool loaded = false;
    std::string loadTimes;
    OMBRIX_TRACE(log, "FCA: Starting to load from DB");
    std::thread loader([this, &store, &loaded, &loadTimes] {
        try {
            Poco::Stopwatch loadWatch;
            loadWatch.start();
            loaded = syncDB_->getDataStore(std::string(), hostName_, *store, stopFlag_);
            loadTimes = secsSince(loadWatch);
            loadWatch.restart();
            if (loaded && !stopFlag_.load())
                loadCache(store);
            loadTimes += "/" + secsSince(loadWatch);
        } catch (...) {
            loaded = false;
        }
    });
    try {
        tree_.initFromPath(syncPath_, disableDotDot_ == "1", &stopFlag_);
    } catch (...) {
        loader.join();
        throw;
    }
    loader.join();
    if (stopRequested()) {
        OMBRIX_TRACE(log, "FC: Quitting Activity ");
        return false;
    }
    if (!loaded) {
        // Without its records every file would look new (and be sent again): no pass at all.
        log.error("FCA: Loading the records failed, Quitting Activity ");
        return false;
    }
    const auto slash = loadTimes.find('/');
    OMBRIX_TRACE(log, "FCA: DB Store Load complete. Took " + loadTimes.substr(0, slash) + " secs");
    OMBRIX_TRACE(log, "FCA: LoadCache complete. Took " + loadTimes.substr(slash + 1) + " secs");
    return true;
}

std::vector<FSMemoryFSCache::Start> FolderCacheActivity::scopeStarts(bool& whole)
{
    Poco::Logger& log = logger();
    const bool noDotDot = disableDotDot_ == "1";
    // By relPath: a folder named in both sets is walked whole, and the order puts a folder
    // before everything below it.
    std::map<std::string, FSMemoryFSCache::Start> found;
    std::map<std::string, std::vector<std::string>> listings;
    auto take = [&](const std::string& path, bool walkWhole) {
        std::string rest;
        if (path == syncPath_ || path == syncPath_ + "/") {
            rest.clear();
        } else if (path.size() > syncPath_.size() + 1 && path.compare(0, syncPath_.size(), syncPath_) == 0 &&
                   path[syncPath_.size()] == '/') {
            rest = path.substr(syncPath_.size() + 1);
        } else {
            log.warning("FCA: Ignoring a folder outside the sync folder: " + NameNormalizer::printable(path));
            return;
        }
        FolderData folder{std::string(), std::string(), std::string(), syncPath_};
        bool partial = false;
        std::string::size_type start = 0;
        while (start < rest.size()) {
            auto slash = rest.find('/', start);
            if (slash == std::string::npos)
                slash = rest.size();
            const std::string diskName = rest.substr(start, slash - start);
            start = slash + 1;
            if (diskName.empty())
                continue;
            std::string name;
            // The walk never enters such a folder: nothing in it is synchronised.
            if (!NameNormalizer::toNFC(diskName, name) || !FSMemoryFSCache::entersFolderNamed(name, noDotDot)) {
                OMBRIX_TRACE(log, "FCA: Ignoring a folder the scan never enters: " + NameNormalizer::printable(path));
                return;
            }
            partial = partial || hasSecondSpelling(folder.fullPath, diskName, name, listings);
            folder.parentRelPath = folder.relPath;
            folder.relPath = folder.relPath.empty() ? name : folder.relPath + "/" + name;
            folder.name = name;
            folder.fullPath += "/" + diskName;
        }
        struct stat st {};
        if (::lstat(folder.fullPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Gone, or no longer a folder: its parent, which the monitor names too, finds it gone.
            OMBRIX_TRACE(log, "FCA: Folder to scan is not there: " + NameNormalizer::printable(folder.fullPath));
            return;
        }
        auto [it, added] = found.emplace(folder.relPath, FSMemoryFSCache::Start{folder, walkWhole, partial});
        if (!added)
            it->second.whole = it->second.whole || walkWhole;
    };
    for (const std::string& path : scope_.folders)
        take(path, false);
    for (const std::string& path : scope_.subtrees)
        take(path, true);

    std::vector<FSMemoryFSCache::Start> starts;
    const std::string* wholeAbove = nullptr;
    for (auto& [relPath, start] : found) {
        if (wholeAbove && (wholeAbove->empty() || (relPath.size() > wholeAbove->size() &&
                                                   relPath.compare(0, wholeAbove->size(), *wholeAbove) == 0 &&
                                                   relPath[wholeAbove->size()] == '/')))
            continue;
        if (start.whole && relPath.empty()) {
            whole = true;
            return {};
        }
        if (start.whole)
            wholeAbove = &relPath;
        starts.push_back(std::move(start));
    }
    return starts;
}

bool FolderCacheActivity::hasSecondSpelling(const std::string& parentPath, const std::string& diskName,
                                            const std::string& name,
                                            std::map<std::string, std::vector<std::string>>& listings)
{
    // A whole pass reads one of two folders whose names differ only in their normal form and
    // leaves the records below it alone (FSChildren::partial); a pass that starts below must know
    // it too. Each folder above a scope's folder is listed once for that.
    auto listed = listings.find(parentPath);
    if (listed == listings.end()) {
        std::vector<std::string> names;
        try {
            lister_->list(parentPath, names);
        } catch (const Poco::Exception&) {
            names.assign(1, std::string()); // unknown: taken as holding a second spelling
        }
        listed = listings.emplace(parentPath, std::move(names)).first;
    }
    for (const std::string& other : listed->second) {
        if (other.empty() || (other != diskName && NameNormalizer::equalsNFC(other, name)))
            return true;
    }
    return false;
}

bool FolderCacheActivity::storeHoldsOtherForms()
{
    bool other = false;
    const auto visit = [&other](const std::string& path) {
        other = !NameNormalizer::isOwnNFC(path);
        return !other;
    };
    // On a connection of its own: the threads that start reading records meanwhile need the
    // database's own (if only to open theirs) and would wait for the whole check.
    const std::unique_ptr<FSSyncDBReader> reader = FSSyncDBReader::open(*syncDB_);
    const bool read = reader ? reader->forEachWideLocalPath(visit) : syncDB_->forEachWideLocalPath(visit);
    return other || !read;
}

bool FolderCacheActivity::readScope(StorePtr& store, std::vector<FSMemoryFSCache::Start>& starts)
{
    Poco::Logger& log = logger();
    partial_ = true;
    loaded_.clear();
    loadCache(store);
    try {
        for (FSMemoryFSCache::Start& start : starts) {
            const std::string& relPath = start.folder.relPath;
            loadRecords(store, start.whole ? FSSyncDB::LocalScope::AtAndBelow : FSSyncDB::LocalScope::Children,
                        relPath);
            if (relPath.empty())
                continue;
            loadRecords(store, FSSyncDB::LocalScope::At, relPath);
            loadRecords(store, FSSyncDB::LocalScope::At, start.folder.parentRelPath);
            // A folder without a record is new, and so is everything in it.
            if (!start.whole && !hasLiveFolderRecord(relPath)) {
                start.whole = true;
                loadRecords(store, FSSyncDB::LocalScope::AtAndBelow, relPath);
            }
            // A new folder is looked for among the records of its parent under either spelling.
            if (!hasLiveFolderRecord(relPath))
                loadRecords(store, FSSyncDB::LocalScope::Children, start.folder.parentRelPath);
        }
    } catch (const Poco::Exception& e) {
        log.error("FCA: Loading the records failed, Quitting Activity (" + e.displayText() + ")");
        return false;
    }
    clearScopeSkips(starts);

    // A folder met in a listed folder is walked whole when it has no record yet: it is new.
    bool failed = false;
    std::vector<FSMemoryFSCache::Start> descended;
    auto descend = [&](const FolderData& folder) {
        if (failed || hasLiveFolderRecord(folder.relPath))
            return false;
        try {
            loadRecords(store, FSSyncDB::LocalScope::AtAndBelow, folder.relPath);
        } catch (const Poco::Exception& e) {
            log.error("FCA: Loading the records failed (" + e.displayText() + ")");
            failed = true;
            return false;
        }
        descended.push_back(FSMemoryFSCache::Start{folder, true});
        return true;
    };
    tree_.initFromStarts(syncPath_, starts, disableDotDot_ == "1", descend, &stopFlag_);
    if (stopRequested()) {
        OMBRIX_TRACE(log, "FC: Quitting Activity ");
        return false;
    }
    if (failed) {
        log.error("FCA: Loading the records failed, Quitting Activity ");
        return false;
    }
    clearScopeSkips(descended);
    return true;
}

void FolderCacheActivity::clearScopeSkips(const std::vector<FSMemoryFSCache::Start>& starts)
{
    using Reach = FSSyncDB::ActivityReach;
    // Skip entries name a file by its local path or by its path on disk.
    syncDB_->activityDeleteErrorsAt(FSActivity::SKIP, syncPath_, Reach::Path);
    for (const FSMemoryFSCache::Start& start : starts) {
        const Reach reach = start.whole ? Reach::Below : Reach::Entries;
        if (!start.folder.relPath.empty())
            syncDB_->activityDeleteErrorsAt(FSActivity::SKIP, NameNormalizer::printable(start.folder.relPath), reach);
        syncDB_->activityDeleteErrorsAt(FSActivity::SKIP, NameNormalizer::printable(start.folder.fullPath), reach);
    }
}

void FolderCacheActivity::loadRecords(StorePtr& store, FSSyncDB::LocalScope scope, const std::string& relPath,
                                      std::vector<Taken>* taken)
{
    if (!partial_)
        return;
    // What is below a folder already read whole has been read too.
    for (std::string above = relPath;;) {
        if (loaded_.count({static_cast<int>(FSSyncDB::LocalScope::AtAndBelow), above}))
            return;
        const auto slash = above.rfind('/');
        if (above.empty() || slash == std::string::npos)
            break;
        above.resize(slash);
    }
    if (!loaded_.insert({static_cast<int>(scope), relPath}).second)
        return;
    std::vector<FSSyncRecordPtr> records;
    if (!syncDB_->getLocalRecords(scope, relPath, records))
        throw Poco::IOException("the records of " + NameNormalizer::printable(relPath) + " could not be read");
    adoptRecords(store, records, taken);
}

void FolderCacheActivity::adoptRecords(StorePtr& store, std::vector<FSSyncRecordPtr>& records,
                                       std::vector<Taken>* taken)
{
    for (FSSyncRecordPtr& record : records) {
        if (!record)
            continue;
        // The store's own record of an id stands: it may have changed in this pass already, or
        // taken over the id of the record read now. (One look-up finds it or makes its place.)
        const auto [own, made] = store->records.try_emplace(record->id, record);
        if (!made) {
            if (own->second)
                continue;
            own->second = record;
        }
        if (taken)
            taken->push_back(Taken{record, own});
        indexLoaded(std::move(record));
    }
}

bool FolderCacheActivity::readTree(StorePtr& store)
{
    Poco::Logger& log = logger();
    partial_ = true;
    byFolder_ = true;
    loaded_.clear();
    loadCache(store);
    // The records of the first folders are read while the disk is; the tree is walked while the
    // comparison goes on (see run).
    prefetch_ = std::make_unique<FolderRecordPrefetch>(syncDB_, stopFlag_, kPrefetchFolders, kPrefetchThreads);
    prefetch_->start();
    if (stopRequested()) {
        OMBRIX_TRACE(log, "FC: Quitting Activity ");
        return false;
    }
    return true;
}

void FolderCacheActivity::readFolderRecords(StorePtr& store, const FolderData& folder,
                                            std::vector<Taken>& taken)
{
    std::vector<FSSyncRecordPtr> records;
    if (prefetch_ && loaded_.insert({static_cast<int>(FSSyncDB::LocalScope::Children), folder.relPath}).second) {
        if (prefetch_->take(folder.relPath, records))
            adoptRecords(store, records, &taken);
        else
            loaded_.erase({static_cast<int>(FSSyncDB::LocalScope::Children), folder.relPath});
    }
    loadRecords(store, FSSyncDB::LocalScope::Children, folder.relPath, &taken);
    if (folder.relPath.empty())
        return;
    // A folder's own record came with its parent's; one whose parent was not read (or a folder
    // without a record, which looks for its parent's) is read on its own.
    StorePtr unused;
    if (!getRecordforFullPath(unused, folder.relPath)) {
        loadRecords(store, FSSyncDB::LocalScope::At, folder.relPath);
        loadRecords(store, FSSyncDB::LocalScope::At, folder.parentRelPath);
    }
}

void FolderCacheActivity::releaseRecords(StorePtr& store, std::vector<Taken>& taken)
{
    // The records of files this pass left as they were are not needed again: only folders' own
    // records (their server paths serve the folders below) and what changed stay.
    released_.clear();
    for (Taken& one : taken) {
        const FSSyncRecordPtr& record = one.record;
        if ((record->type == 0 && !record->isDeleted) || store->isDirty(record->id))
            continue;
        released_.push_back(record);
        if (one.slot->second.get() == record.get())
            store->records.erase(one.slot);
        replaced_.erase(record.get());
        const auto path = pathIndex_.find(record->localFullPath);
        if (path != pathIndex_.end() && path->second.get() == record.get())
            pathIndex_.erase(path);
        if (record->flags == "SKIP" || record->isDeleted)
            continue;
        leaving_.push_back(record.get());
        if (!nameIndexBuilt_)
            continue;
        for (auto [it, end] = nameIndex_.equal_range(nameKey(record->localParent, NameNormalizer::toNFCOrSame(record->name))); it != end; ++it) {
            if (it->second.get() == record.get()) {
                nameIndex_.erase(it);
                break;
            }
        }
    }
    taken.clear();
    dropFromParentIndex();
    if (prefetch_)
        prefetch_->letGo(released_);
    released_.clear();
}

void FolderCacheActivity::dropFromParentIndex()
{
    if (leaving_.empty())
        return;
    // Each folder's entries are gone through once, however many of them leave: a look-up (and
    // an erase, which looks for the entry before it) per record would make a folder of many
    // files cost the square of their number. What stays goes back in its order.
    std::sort(leaving_.begin(), leaving_.end());
    std::vector<std::string_view> parents;
    for (const FSSyncRecord* record : leaving_) {
        if (std::find(parents.begin(), parents.end(), record->localParent) == parents.end())
            parents.push_back(record->localParent);
    }
    std::vector<std::pair<std::string_view, FSSyncRecordPtr>> staying;
    for (const std::string_view parent : parents) {
        const auto [first, last] = parentIndex_.equal_range(parent);
        staying.clear();
        for (auto it = first; it != last; ++it) {
            if (!std::binary_search(leaving_.begin(), leaving_.end(), it->second.get()))
                staying.emplace_back(it->first, it->second);
        }
        parentIndex_.erase(first, last);
        auto hint = parentIndex_.end();
        for (auto& [key, record] : staying)
            hint = hint == parentIndex_.end() ? parentIndex_.emplace(key, std::move(record))
                                              : parentIndex_.emplace_hint(hint, key, std::move(record));
    }
    leaving_.clear();
}

bool FolderCacheActivity::hasLiveFolderRecord(const std::string& relPath)
{
    StorePtr unused;
    const FSSyncRecordPtr record = relPath.empty() ? nullptr : getRecordforFullPath(unused, relPath);
    return record && record->type == 0 && !record->isDeleted;
}

bool FolderCacheActivity::topLevelFoldersPresent(const std::vector<std::string>& syncFolders)
{
    Poco::Logger& log = logger();
    bool allPresent = true;
    for (const std::string& name : syncFolders) {
        try {
            const std::string local = syncPath_ + "/" +
                                      CloudPath::convertToNativePath(
                                          CloudPath::translateToLocalPath(account_, name, networkFolderName_, true));
            struct stat st {};
            if (::stat(local.c_str(), &st) == 0)
                continue;
            // Only a folder that is certainly gone counts; any other error (no permission, I/O)
            // leaves the records alone. The name may also sit on disk in another normal form.
            if (errno != ENOENT || caseSensitiveFileExists(local))
                continue;
            log.information("FC: Top Level Path doesn't exist: " + local + " Cleaning Database Entries");
            allPresent = false;
            Ombrix::DataSync::DataSyncStore store;
            if (syncDB_->getDataStore(name, hostName_, store, stopFlag_))
                syncDB_->deleteDataStore(name, store);
        } catch (...) {
            // One folder's check or clean-up failing leaves the others to be checked.
        }
    }
    return allPresent;
}

void FolderCacheActivity::pause()
{
    // In slices, so that a stop of the activity (not only the owner's flag) ends the wait.
    for (long waited = 0; waited < kPauseMs && !stopRequested(); waited += kPauseSliceMs)
        Ombrix::Clock::current().waitFor(kPauseSliceMs, &stopFlag_);
}

void FolderCacheActivity::compileSkipRegex()
{
    skipExpression_.reset();
    if (skipRegex_.empty())
        return;
    try {
        skipExpression_ = std::make_unique<Poco::RegularExpression>(skipRegex_, Poco::RegularExpression::RE_CASELESS |
                                                                                    Poco::RegularExpression::RE_UTF8);
    } catch (const Poco::Exception& e) {
        // A bad pattern must not stop every pass (and with it every upload): it is reported and
        // the pass goes on without it.
        logger().error("FCA: Invalid SKIP Regex ignored: " + skipRegex_ + " (" + e.displayText() + ")");
        addSkipActivity("Invalid Skip Regex ignored: " + skipRegex_, syncPath_);
    }
}

bool FolderCacheActivity::skipRegexMatches(const std::string& name) const
{
    if (!skipExpression_)
        return false;
    Poco::RegularExpression::Match match;
    try {
        return skipExpression_->match(name, 0, match) > 0;
    } catch (const Poco::Exception& e) {
        logger().error("FCA: SKIP Regex failed on " + name + ": " + e.displayText());
        return false;
    }
}

std::string FolderCacheActivity::syncFolderOf(const std::string& remotePath,
                                              const std::vector<std::string>& syncFolders) const
{
    for (const std::string& folder : syncFolders) {
        std::string prefix = folder;
        while (prefix.size() > 1 && prefix.back() == '/')
            prefix.pop_back();
        if (remotePath == prefix)
            return folder;
        if (remotePath.size() > prefix.size() && remotePath.compare(0, prefix.size(), prefix) == 0 &&
            (prefix == "/" || remotePath[prefix.size()] == '/'))
            return folder;
    }
    return std::string();
}

void FolderCacheActivity::examineFolder(StorePtr& store, FSChildrenPtr& children,
                                        const std::vector<std::string>& syncFolders, unsigned long number)
{
    Poco::Logger& log = logger();
    FolderData& folder = children->folder;
    if (skipRegexMatches(folder.name)) {
        OMBRIX_TRACE(log, "FCA: Skipping Matched SKIP Regex for Directory: " + folder.relPath);
        return;
    }
    if (number % 100 == 0)
        OMBRIX_TRACE(log, "FCA: Processing children for " + std::to_string(number) + " folder(s)");

    const FSSyncRecordPtr existing = folder.name.empty() ? nullptr : getRecordforFullPath(store, folder.relPath);
    // A file's record at the folder's path (the file became this folder) was marked deleted when
    // the parent was compared: the folder gets a record of its own.
    if (!folder.name.empty() && (!existing || existing->type == 1)) {
        const std::string parent = remoteFolderPath(store, folder.parentRelPath);
        const std::string remote = remoteChildPath(folder.relPath, parent, folder.name);
        if (remote.empty()) {
            OMBRIX_TRACE(log, "FCA: Ignore Invalid Path: " + folder.relPath);
            return;
        }
        if (syncFolderOf(remote, syncFolders).empty()) {
            OMBRIX_TRACE(log, "FCA: Ignore Path not in sync folder list: " + folder.relPath);
            return;
        }
        if (checkIfUTF8PathExists(store, folder.parentRelPath, folder.name))
            return;
        auto record = std::make_shared<FSSyncRecord>(newRecordId(store, folder.relPath, 0), 0, folder.name, parent,
                                                     remote, 0, 0, std::string(), std::string(), friendlyName_,
                                                     std::string(), folder.parentRelPath, folder.relPath);
        addToStore(store, record);
    }

    // Files right in the sync folder are never synchronised; its folders are examined on their own.
    if (folder.relPath.empty())
        return;
    if (!children->listed) {
        // What could not be read is unknown, not gone: nothing in it is marked deleted.
        log.warning("FCA: Folder could not be listed, leaving its records alone: " + folder.relPath);
        return;
    }
    processChildren(store, children, folder);
    if (children->partial) {
        // Part of what belongs here sits in a second folder of the same name that was not read.
        log.warning("FCA: Folder exists under two spellings, leaving its records alone: " + folder.relPath);
        return;
    }
    markVanished(store, *children);
}

void FolderCacheActivity::markVanished(StorePtr& store, FSChildren& children)
{
    Poco::Logger& log = logger();
    const FolderData& folder = children.folder;
    std::vector<FSSyncRecordPtr> records;
    getChildrenRecordsforParent(store, folder.relPath, records);
    // Names on disk now, read once for the whole folder and only when a record is missing from
    // the tree: refused names (bad characters, a second spelling) are not in the tree but still
    // on disk. What cannot be listed counts as still there.
    std::optional<std::unordered_set<std::string>> onDisk;
    bool listingFailed = false;
    std::size_t known = 0;
    std::size_t gone = 0;
    std::size_t marked = 0;
    for (const FSSyncRecordPtr& record : records) {
        if (stopRequested())
            return;
        // A record that names its own folder as its parent is damaged, never a vanished child.
        if (record->flags == "SKIP" || NameNormalizer::equalsNFC(record->localFullPath, folder.relPath))
            continue;
        ++known;
        std::string normalised;
        const bool ownForm = NameNormalizer::isOwnNFC(record->name);
        if (!ownForm)
            normalised = NameNormalizer::toNFCOrSame(record->name);
        const std::string& name = ownForm ? record->name : normalised;
        if (children.children.count(name))
            continue;
        if (!onDisk && !listingFailed) {
            std::vector<std::string> names;
            try {
                lister_->list(folder.fullPath, names);
                onDisk.emplace();
                onDisk->reserve(names.size());
                for (const std::string& n : names)
                    onDisk->insert(NameNormalizer::toNFCOrSame(n));
            } catch (const Poco::Exception& e) {
                listingFailed = true;
                log.warning("FCA: Folder could not be listed again, leaving its records alone: " + folder.relPath +
                            " (" + e.displayText() + ")");
            }
        }
        if (listingFailed || onDisk->count(name)) {
            OMBRIX_TRACE(log, "FCA: Record Not Found, but Actual File Exists, ignoring : " + record->localFullPath);
            continue;
        }
        ++gone;
        if (record->type == 1) {
            if (!record->isDeleted) {
                store->deleteRecord(record->id);
                ++marked;
                OMBRIX_TRACE(log, "FCA: Marking as Deleted : " + record->localFullPath);
            }
        } else if (record->type == 0) {
            marked += markSubtreeDeleted(store, record);
        }
    }
    if (known > 0 && gone == known && marked > 0) {
        const FSSyncRecordPtr own = getRecordforFullPath(store, folder.relPath);
        EmptiedFolder emptied;
        emptied.localPath = folder.relPath;
        emptied.remotePath = own && own->type == 0 && !own->isDeleted ? own->fullPath : std::string();
        emptied.vanished = marked;
        log.warning("FCA: Every entry of a folder vanished (" + std::to_string(marked) +
                    " records), reporting it emptied: " + folder.relPath);
        emptied_.push_back(std::move(emptied));
    }
}

std::size_t FolderCacheActivity::markSubtreeDeleted(StorePtr& store, const FSSyncRecordPtr& top)
{
    Poco::Logger& log = logger();
    std::size_t marked = 0;
    // A pass over part of the folder reads what is recorded below the folder now.
    loadRecords(store, FSSyncDB::LocalScope::AtAndBelow, NameNormalizer::toNFCOrSame(top->localFullPath));
    std::unordered_set<const FSSyncRecord*> seen;
    std::vector<FSSyncRecordPtr> pending{top};
    while (!pending.empty() && !stopRequested()) {
        const FSSyncRecordPtr record = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(record.get()).second)
            continue;
        if (record->type == 0)
            getChildrenRecordsforParent(store, NameNormalizer::toNFCOrSame(record->localFullPath), pending);
        if (inStore(record) && !record->isDeleted && record->flags != "SKIP") {
            store->deleteRecord(record->id);
            ++marked;
            OMBRIX_TRACE(log, "FCA: Marking as Deleted : " + record->localFullPath);
        }
    }
    return marked;
}

Poco::UUID FolderCacheActivity::newRecordId(StorePtr& store, const std::string& relPath, int type) const
{
    const std::string stdPath = FSSyncDB::convertToStdPath(relPath);
    const Poco::UUID id = Ombrix::Util::createUUIDFromString(stdPath);
    const auto holder = store->getRecord(id);
    if (!holder || !holder->isDeleted || !store->isDirty(id))
        return id;
    // Still made from the path alone, so that the next pass would make the same one.
    return Ombrix::Util::createUUIDFromString(stdPath + (type == 0 ? "\n(folder)" : "\n(file)"));
}

std::string FolderCacheActivity::remoteFolderPath(StorePtr& store, const std::string& relPath)
{
    // The folder's record holds the server's own spelling of its path (perhaps another normal
    // form than the disk's): new entries go below that folder, not beside it under a second name.
    if (!relPath.empty()) {
        const FSSyncRecordPtr record = getRecordforFullPath(store, relPath);
        if (record && record->type == 0 && !record->isDeleted && !record->fullPath.empty() &&
            CloudPath::isSafePath(record->fullPath))
            return record->fullPath;
    }
    return CloudPath::translateToRemotePath(account_, FSSyncDB::convertToStdPath(relPath), networkFolderName_, false);
}

std::string FolderCacheActivity::remoteChildPath(const std::string& relPath, const std::string& remoteParent,
                                                 const std::string& name) const
{
    // The translation also refuses what may never reach the server.
    const std::string translated =
        CloudPath::translateToRemotePath(account_, FSSyncDB::convertToStdPath(relPath), networkFolderName_, false);
    if (translated.empty() || remoteParent.empty())
        return translated;
    return remoteParent == "/" ? "/" + name : remoteParent + "/" + name;
}


std::string_view FolderCacheActivity::keyOf(const std::string& text)
{
    if (NameNormalizer::isOwnNFC(text))
        return text;
    ownedKeys_.push_back(NameNormalizer::toNFCOrSame(text));
    return ownedKeys_.back();
}

void FolderCacheActivity::indexRecord(const FSSyncRecordPtr& record)
{
    const std::string_view parent = keyOf(record->localParent);
    parentIndex_.emplace(parent, record);
    if (nameIndexBuilt_)
        nameIndex_.emplace(nameKey(std::string(parent), NameNormalizer::toNFCOrSame(record->name)), record);
    // The record just added or brought back is the one that stands for its path now (and the
    // key must view its own path, not the one of the record it replaces).
    const std::string_view path = keyOf(record->localFullPath);
    pathIndex_.erase(path);
    pathIndex_.emplace(path, record);
}

void FolderCacheActivity::addToStore(StorePtr& store, const FSSyncRecordPtr& record)
{
    // The indexes hold the store's record objects. A new record that takes over the id of another
    // one (its path's id, while that record has since moved) pushes the other out of the store:
    // it must then no longer be found through the indexes either.
    const auto previous = store->getRecord(record->id);
    if (previous && previous.get() != record.get())
        replaced_.insert(previous.get());
    store->addNewRecord(record);
    indexRecord(record);
}

bool FolderCacheActivity::inStore(const FSSyncRecordPtr& record) const
{
    return record && (replaced_.empty() || !replaced_.count(record.get()));
}

void FolderCacheActivity::loadCache(StorePtr& store)
{
    parentIndex_.clear();
    pathIndex_.clear();
    nameIndex_.clear();
    ownedKeys_.clear();
    replaced_.clear();
    nameIndexBuilt_ = false;
    pathIndex_.reserve(store->records.size());
    parentIndex_.reserve(store->records.size());
    for (const auto& [id, base] : store->records)
        indexLoaded(asSyncRecord(base));
}

void FolderCacheActivity::indexLoaded(FSSyncRecordPtr record)
{
    if (!record || record->flags == "SKIP")
        return;
    const std::string_view path = keyOf(record->localFullPath);
    const auto [it, made] = pathIndex_.try_emplace(path, record);
    if (!made && !record->isDeleted && it->second->isDeleted) {
        // Two records on one path: the live one is the file on disk, the deleted one history.
        pathIndex_.erase(it);
        pathIndex_.emplace(path, record);
    }
    if (!record->isDeleted) {
        const std::string_view parent = keyOf(record->localParent);
        if (nameIndexBuilt_)
            nameIndex_.emplace(nameKey(std::string(parent), NameNormalizer::toNFCOrSame(record->name)), record);
        parentIndex_.emplace(parent, std::move(record));
    }
}

FSSyncRecordPtr FolderCacheActivity::getRecordforFullPath(StorePtr& /*store*/, const std::string& relPath)
{
    const auto it = pathIndex_.find(relPath);
    if (it == pathIndex_.end() || !inStore(it->second) ||
        !NameNormalizer::equalsNFC(it->second->localFullPath, relPath))
        return FSSyncRecordPtr();
    return it->second;
}

void FolderCacheActivity::getChildrenRecordsforParent(StorePtr& /*store*/, const std::string& parentRelPath,
                                                      std::vector<FSSyncRecordPtr>& out)
{
    const auto range = parentIndex_.equal_range(parentRelPath);
    for (auto it = range.first; it != range.second; ++it) {
        const FSSyncRecordPtr& record = it->second;
        if (inStore(record) && !record->isDeleted && NameNormalizer::equalsNFC(record->localParent, parentRelPath))
            out.push_back(record);
    }
}

bool FolderCacheActivity::checkIfUTF8PathExists(StorePtr /*store*/, const std::string& parentRelPath,
                                                const std::string& name)
{
    // Looked up by name rather than by walking the folder's records: a folder receiving thousands
    // of new files would otherwise cost a walk per file. Built on first use: a pass without new
    // items never needs it.
    if (!nameIndexBuilt_) {
        nameIndexBuilt_ = true;
        nameIndex_.reserve(parentIndex_.size());
        for (const auto& [parent, record] : parentIndex_)
            nameIndex_.emplace(nameKey(std::string(parent), NameNormalizer::toNFCOrSame(record->name)), record);
    }
    const auto range = nameIndex_.equal_range(nameKey(parentRelPath, name));
    for (auto it = range.first; it != range.second; ++it) {
        const FSSyncRecordPtr& record = it->second;
        if (inStore(record) && !record->isDeleted && NameNormalizer::equalsNFC(record->localParent, parentRelPath) &&
            NameNormalizer::equalsNFC(record->name, name)) {
            OMBRIX_TRACE(logger(),
                         "Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                             parentRelPath + "/" + name);
            return true;
        }
    }
    return false;
}

void FolderCacheActivity::processChildren(StorePtr store, FSChildrenPtr& children, FolderData& folder)
{
    Poco::Logger& log = logger();
    // The folder's server path, worked out once for all of its files when first needed.
    std::optional<std::string> remoteParent;
    for (const FSEntry& entry : children->children) {
        if (stopRequested())
            return;
        const std::string& name = entry.name;
        const std::string relPath = folder.relPath.empty() ? name : folder.relPath + "/" + name;

        if (entry.failed) {
            OMBRIX_TRACE(log, "FCA: Skipping File with Exception Processing: " + relPath);
            continue;
        }
        if (hasBadChars(name) || (disableDotDot_ == "1" && name.find("..") != std::string::npos)) {
            OMBRIX_TRACE(log, "FCA: Ignore with Bad Chars: " + relPath);
            continue;
        }
        if (skipRegexMatches(name)) {
            OMBRIX_TRACE(log, "FCA: Skipping Matched SKIP Regex: " + relPath);
            continue;
        }
        if (entry.type == FS_FILE) {
            if (isNeverSyncedFile(name))
                continue;
            bool banned = false;
            for (const std::string& ext : uploadRestrictions_)
                banned = banned || entry.extension == ext;
            if (banned) {
                OMBRIX_TRACE(log, "FCA: Ignore File with banned extension: " + relPath);
                addSkipActivity("Skipping Banned Extension " + uploadRestrictionsText_, relPath);
                continue;
            }
        }
        const std::string fullPath = folder.fullPath + "/" + children->diskName(entry);
        if (fullPath.size() - syncPath_.size() > kMaxServerPathLength) {
            OMBRIX_TRACE(log, "FCA: Ignore Path Too Long for Server: " + relPath);
            continue;
        }

        if (entry.type == FS_DIRECTORY) {
            if (entry.hidden || entry.link) {
                OMBRIX_TRACE(log, "FCA: Ignoring invalid file: " + relPath);
                continue;
            }
            const FSSyncRecordPtr record = getRecordforFullPath(store, relPath);
            if (record && record->type == 1) {
                // A file became a folder of the same name: the file is gone, and the folder gets a
                // record of its own when it is examined, so that nothing below it is filed under
                // a file.
                if (!record->isDeleted) {
                    store->deleteRecord(record->id);
                    OMBRIX_TRACE(log, "FCA: File replaced by a folder, Marking as Deleted : " + record->localFullPath);
                }
            } else if (record && record->isDeleted) {
                record->type = 0;
                record->modified = entry.modified.utcTime();
                record->size = entry.size;
                record->attribs.clear();
                record->friendlyName = friendlyName_;
                record->setIsDeleted(false);
                store->updateRecord(record);
                indexRecord(record);
            }
            continue;
        }
        if (entry.hidden || entry.link) {
            OMBRIX_TRACE(log, "FCA: Ignoring invalid file: " + relPath);
            continue;
        }

        try {
            compareFile(store, entry, children, folder, relPath, fullPath, remoteParent);
        } catch (const Poco::FileException& e) {
            // The file went away or became unreadable since the listing: the next pass sees it.
            OMBRIX_TRACE(log,
                         "FCA: Skipping File with Exception Processing: " + relPath + " (" + e.displayText() + ")");
            continue;
        }
        if (limited_)
            return;
    }
}

void FolderCacheActivity::compareFile(StorePtr& store, const FSEntry& entry, FSChildrenPtr& children,
                                      const FolderData& folder, const std::string& relPath, const std::string& fullPath,
                                      std::optional<std::string>& remoteParent)
{
    Poco::Logger& log = logger();
    Poco::Int64 size = entry.size;
    Poco::Int64 modified = entry.modified.utcTime();
    FSSyncRecordPtr record = getRecordforFullPath(store, relPath);
    // Unchanged files are nearly all of them: they are settled before any path translation.
    if (record && record->type != 0 && !record->isDeleted && unchangedTest_ &&
        unchangedTest_->unchanged(*record, fullPath, size, modified))
        return;
    const bool checkInUse = entry.type == FS_FILE && !skipsInUseTest(entry.extension) && skipInUseCheck_ != "1";

    const std::string& localParent = folder.relPath;
    if (!remoteParent)
        remoteParent = remoteFolderPath(store, localParent);
    const std::string remote = remoteChildPath(relPath, *remoteParent, entry.name);
    if (remote.empty()) {
        OMBRIX_TRACE(log, "FCA: Ignore Unused Path: " + relPath);
        return;
    }
    if (remoteParent->empty()) {
        OMBRIX_TRACE(log, "FCA: Ignore Unused Parent Path: " + localParent + " for " + relPath);
        return;
    }

    if (record && record->type == 0) {
        // A folder became a file of the same name: the folder and everything recorded below it
        // are gone, and the file is new.
        if (!record->isDeleted) {
            OMBRIX_TRACE(log, "FCA: Folder replaced by a file : " + record->localFullPath);
            markSubtreeDeleted(store, record);
        }
        record.reset();
    }
    const std::string fileTime = AttributeManager::getUTCTimeStrFromUTCTimestamp(modified);

    if (!record) {
        if (checkInUse && inUse(fullPath))
            return;
        if (checkIfUTF8PathExists(store, localParent, entry.name))
            return;
        const std::string attribs = AttributeManager::getAttributes(Poco::File(fullPath));
        auto added = std::make_shared<FSSyncRecord>(newRecordId(store, relPath, 1), 1, entry.name, *remoteParent,
                                                    remote, size, modified, attribs, std::string(), friendlyName_,
                                                    std::string(), localParent, relPath);
        added->fileModTime = fileTime;
        addToStore(store, added);
        countAndCheckLimits(size, false);
        return;
    }

    if (!record->isDeleted) {
        OMBRIX_TRACE(log, "FCA: Changed " + relPath + " Size: " + std::to_string(record->size) + " | " +
                              std::to_string(size) + " Date: " + std::to_string(record->modified) + " | " +
                              std::to_string(modified));
        if (checkForConflict(fullPath, children))
            return;
        if (checkInUse && inUse(fullPath))
            return;
        const std::string attribs = AttributeManager::getAttributes(Poco::File(fullPath));
        record->modified = modified;
        record->fileModTime = fileTime;
        record->size = size;
        record->attribs = attribs;
        record->friendlyName = friendlyName_;
        store->updateRecord(record);
        countAndCheckLimits(size, true);
        return;
    }

    // The file came back at the path of a deleted record: the record is brought back.
    const std::string attribs = AttributeManager::getAttributes(Poco::File(fullPath));
    record->type = 1;
    record->modified = modified;
    record->fileModTime = fileTime;
    record->size = size;
    record->attribs = attribs;
    record->friendlyName = friendlyName_;
    record->setIsDeleted(false);
    store->updateRecord(record);
    indexRecord(record);
}

bool FolderCacheActivity::countAndCheckLimits(Poco::Int64 size, bool changed)
{
    bytesFound_ += static_cast<Poco::UInt64>(size);
    ++filesFound_;
    if (bytesFound_ <= kMaxBytesPerPass && filesFound_ <= kMaxFilesPerPass)
        return false;
    OMBRIX_TRACE(logger(), "FCA: Limiting Size: " + std::to_string(bytesFound_) +
                               " Files: " + std::to_string(filesFound_) + (changed ? syncPath_ : std::string()));
    limited_ = true;
    return true;
}

bool FolderCacheActivity::inUse(const std::string& fullPath)
{
    Poco::Logger& log = logger();
    // Opening for writing (never truncating, never blocking) fails for a running program's file;
    // a mere lack of write permission is the user's read-only protection, not a reason to hold
    // the file back, and is left exactly as it is.
    const int writeFd = ::open(fullPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (writeFd < 0) {
        const int err = errno;
        if (err != EACCES && err != EPERM && err != EROFS) {
            log.information("FCA: Ignore file holding exclusive write lock: " + fullPath);
            addSkipActivity("Skipping File in Use ", fullPath);
            return true;
        }
    } else {
        ::close(writeFd);
    }

    const FileDescriptor fd(::open(fullPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        log.information("FCA: Ignore readonly: " + fullPath);
        addSkipActivity("Skipping File Read Only ", fullPath);
        return true;
    }
    // A program that holds a write lock (record lock or whole-file lock) is still writing.
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    const bool recordLocked = ::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    bool fileLocked = false;
    if (!recordLocked) {
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0)
            ::flock(fd.get(), LOCK_UN);
        else
            fileLocked = errno == EWOULDBLOCK;
    }
    if (recordLocked || fileLocked) {
        log.information("FCA: Ignore file holding exclusive write lock: " + fullPath);
        addSkipActivity("Skipping File in Use ", fullPath);
        return true;
    }
    return false;
}

bool FolderCacheActivity::checkForConflict(const std::string& fullPath, FSChildrenPtr& children)
{
    try {
        static const std::string kMarker = "(Conflict_";
        if (conflictFolder_ != children) {
            conflictFolder_ = children;
            conflictCopies_.clear();
            for (const FSEntry& entry : children->children) {
                if (entry.name.find(kMarker) != std::string::npos)
                    conflictCopies_.push_back(entry.name);
            }
        }
        if (conflictCopies_.empty())
            return false;
        // Only a copy of this very file holds its change back: a name that merely contains the
        // marker ("myreport(Conflict_…).txt" beside "report.txt") belongs to another file.
        const std::string fileName = fileNameOf(fullPath);
        for (const std::string& name : conflictCopies_) {
            if (isConflictCopyName(name, fileName)) {
                OMBRIX_TRACE(logger(), "checkForConflict Conflict Found: " + fullPath + "/" + name);
                ++numConflicts_;
                return true;
            }
        }
        return false;
    } catch (...) {
        logger().error("checkForConflict check failed: " + fullPath);
        return true;
    }
}

void FolderCacheActivity::addSkipActivity(const std::string& message, const std::string& path)
{
    syncDB_->activityAdd(std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::SKIP, message,
                                                      NameNormalizer::printable(path), kLocalFile));
}

} // namespace Ombrix::Sync
