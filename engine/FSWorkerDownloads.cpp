// Step 3 of a server round: every file the accepted delta adds or changes, downloaded into the
// cache under the data folder, and every folder it brings made there.
#include "FSWorker.h"

#include "FSSimulWorker.h"
#include "FilePlacer.h"
#include "PlacementFolders.h"
#include "TraceLog.h"

#include <AttributeManager.h>
#include <Exception.h>
#include <FSUtil.h>

#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {
Poco::Logger& log() { return Poco::Logger::get("Sync"); }

// `made`: the folder was not there before (so it holds only what is put in it since).
bool makeFolder(const std::string& path, bool* made = nullptr)
{
    try {
        Poco::File folder(path);
        if (!caseSensitiveFileExists(path)) {
            folder.createDirectories();
            if (made)
                *made = true;
        }
        return caseSensitiveFileExists(path) && folder.isDirectory();
    } catch (const Poco::Exception& exc) {
        log().error("Cannot create " + path + ": " + exc.displayText());
        return false;
    }
}

// Size of the file at `path`, or -1 when there is none.
Poco::Int64 fileSize(const std::string& path)
{
    try {
        Poco::File file(path);
        if (file.exists() && file.isFile())
            return static_cast<Poco::Int64>(file.getSize());
    } catch (const Poco::Exception&) {
    }
    return -1;
}
} // namespace

std::string FSWorker::cacheFolder() const { return dataPath + "/" + ".cache"; }

bool FSWorker::doDownloadFiles(const std::string& syncFolder, bool /*skipDetect*/)
{
    OMBRIX_TRACE(log(), ">>>> STEP 3. Downloading Changes " + syncFolder);
    const std::string cache = cacheFolder();
    if (!makeFolder(cache)) {
        log().error("Failed creating sync cache directory!");
        return false;
    }
    // A first sync has nothing synced to look up for any item of the walk.
    struct WalkAnswers {
        bool& noRecords;
        ~WalkAnswers() { noRecords = false; }
    } walkAnswers{noRecordsSynced};
    noRecordsSynced = syncDB && syncDB->holdsNoRecords();
    // A first sync (no record anywhere, nothing to delete, the worker's own apply step) places each
    // file as soon as it is complete, between handing out the next downloads: the apply step that
    // follows then mostly writes records. A later round waits for its moves and deletions first.
    placedAhead.clear();
    foldersAhead.clear();
    placingAhead = noRecordsSynced && !applyStep &&
                   std::none_of(deltaRecords.begin(), deltaRecords.end(),
                                [](const auto& entry) { return entry && entry->isDeleted == 1; });
    struct Ahead {
        FSWorker& worker;
        // The files that may be placed ahead once they arrive (null: the item comes twice), and
        // those that arrived in the cache and wait for their turn.
        std::unordered_map<Poco::UUID, FSSyncRecordPtr, UuidHash> waiting;
        std::deque<Poco::UUID> arrived;
        explicit Ahead(FSWorker& w) : worker(w)
        {
            if (worker.placingAhead)
                worker.arrivals.open();
        }
        ~Ahead()
        {
            // Every download has ended by now (the pool goes first): each file that went straight
            // into the sync folder is noted, for the apply step to take over or for a round that
            // ends before it to take back.
            try {
                if (worker.placingAhead)
                    worker.placeArrivals(waiting, arrived, nullptr);
            } catch (...) {
                log().error("Files downloaded into the sync folder could not all be noted");
            }
            worker.arrivals.close();
            worker.placingAhead = false;
            worker.foldersAhead.clear();
        }
    } ahead(*this);
    // Declared after `ahead`, the pool ends its downloads before the arrivals are closed.
    std::unique_ptr<FSSimulWorker> pool;
    // The folders new files go straight into, on the cache's file system only: a file is written
    // beside its cache name and linked into place.
    PlacementFolders straightIn(syncPath);
    struct stat cacheInfo {};
    const bool straight = placingAhead && ::stat(cache.c_str(), &cacheInfo) == 0;
    if (placingAhead) {
        for (const auto& base : deltaRecords) {
            const auto record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (!record || record->isDeleted || record->type == 0)
                continue;
            const auto [entry, added] = ahead.waiting.emplace(record->id, record);
            if (!added)
                entry->second = nullptr;
        }
    }
    downloadsFailed = 0;
    downloadsRefused = 0;
    try {
        const std::size_t count = deltaRecords.size();
        std::size_t jobsStarted = 0;
        // The pool logs in its connectors only once a file needs them.
        auto startPool = [&] {
            std::size_t size = maxThreads < 0 ? count : std::min<std::size_t>(static_cast<std::size_t>(maxThreads), count);
            size = std::max<std::size_t>(size, 1);
            pool = std::make_unique<FSSimulWorker>(this, static_cast<int>(size), settings);
            pool->setCancelFlag(&stopRequested);
            pool->init();
        };
        if (stopRequested)
            return false;

        std::size_t n = 0;
        bool walkOk = true;
        // The cache folders made or found in this walk: the files of one folder check it once.
        // In one the walk made itself no earlier download can lie.
        std::unordered_map<std::string, bool> foldersReady;
        for (const auto& base : deltaRecords) {
            ++n;
            auto record = std::dynamic_pointer_cast<FSSyncRecord>(base);
            if (!record || record->isDeleted)
                continue;
            putSyncStatus("Downloading: (" + std::to_string(n) + "/" + std::to_string(count) + ") " + record->name);
            const std::string serverPath = FSSyncDB::convertToLinuxPath(record->fullPath);
            if (record->flags == "SKIP") {
                OMBRIX_TRACE(log(), "Skipping File marked as SKIP: " + record->localFullPath);
                continue;
            }
            if (wasJustSent(serverPath, record->size, record->modified)) {
                OMBRIX_TRACE(log(), "Skipping File Just Uploaded. Skipping Download: " + record->localFullPath);
                continue;
            }
            const std::string localPath = syncPath + "/" + record->localFullPath;
            // With no record synced yet, no local file can hold the server's version or be moved
            // into place: a file is fetched whether or not something stands at its name (the
            // apply step judges that), so its name is not looked up here.
            const bool fetchedAnyway = record->type != 0 && noRecordsSynced && lastSynced.empty();
            if (!fetchedAnyway) {
                if (caseSensitiveFileExists(localPath)) {
                    if (record->type == 0) {
                        OMBRIX_TRACE(log(), "Download Exists in Sync Folder: Skipping " + record->localFullPath);
                        continue;
                    }
                    // An equal size says nothing about equal content: only the version synced last,
                    // unchanged since, spares the download.
                    if (holdsServerVersion(*record, localPath)) {
                        OMBRIX_TRACE(log(), "Download Exists in Sync Folder: Skipping " + record->localFullPath);
                        continue;
                    }
                } else if (record->type != 0 && movesIntoPlace(*record)) {
                    OMBRIX_TRACE(log(), "Moved or renamed on the server, the local copy moves: Skipping " +
                                            record->localFullPath);
                    continue;
                }
                if (record->type != 0 && isRecordedVersion(*record)) {
                    OMBRIX_TRACE(log(), "The version recorded already, changed or removed here since: Skipping " +
                                            record->localFullPath);
                    continue;
                }
            }

            const std::string cachePath = cache + "/" + record->localFullPath;
            const std::string folder = record->type == 0 ? cachePath : cache + "/" + record->localParent;
            auto ready = foldersReady.find(folder);
            if (ready == foldersReady.end()) {
                bool made = false;
                if (!makeFolder(folder, &made)) {
                    log().error("Failed creating download local directory!");
                    walkOk = false;
                    break;
                }
                ready = foldersReady.emplace(folder, made).first;
            }
            if (record->type == 0)
                continue;

            if (!ready->second && caseSensitiveFileExists(cachePath)) {
                // Only a file this worker downloaded for the same version of the same item is
                // reused; anything else in its place is thrown away and fetched again.
                if (cacheIndex.holds(cachePath, record->id, record->updatedVersion, record->size) &&
                    fileSize(cachePath) == record->size) {
                    AttributeManager::setAttributes(record->attribs, Poco::File(cachePath));
                    AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(record->modified), cachePath);
                    OMBRIX_TRACE(log(), "Download Exists in cache: " + record->localFullPath);
                    continue;
                }
                cacheIndex.forget(cachePath);
                Poco::File(cachePath).remove(true);
            }

            if (serverPath.rfind("/EXTERNAL/", 0) == 0 && !checkAccess(*record, serverPath, walkOk)) {
                if (!walkOk)
                    break;
                continue;
            }

            ActiveThreadContext job;
            job.mode = ActiveThreadContext::DOWNLOAD;
            job.remotePath = serverPath;
            job.localPath = cachePath;
            job.record = *record;
            if (straight && goesStraightIn(*record)) {
                const auto it = ahead.waiting.find(record->id);
                const std::size_t slash = record->localFullPath.rfind('/');
                if (it != ahead.waiting.end() && it->second) {
                    auto folder = straightIn.open(slash == std::string::npos ? std::string()
                                                                             : record->localFullPath.substr(0, slash));
                    if (folder && folder->device == cacheInfo.st_dev) {
                        job.firstFolder = std::move(folder);
                        job.firstName = record->localFullPath.substr(slash == std::string::npos ? 0 : slash + 1);
                    }
                }
            }
            if (!pool)
                startPool();
            if (!pool->addJob(std::move(job))) {
                pool->waitForAllJobs();
                loggedIn = false;
                curInterval = 20 * syncFrequency;
                walkOk = false;
                break;
            }
            ++jobsStarted;
            // The next slot opens when a running download ends: until then the files that ended
            // are placed.
            if (placingAhead)
                placeArrivals(ahead.waiting, ahead.arrived, pool.get());
            if (stopRequested) {
                walkOk = false;
                break;
            }
        }
        if (!walkOk) {
            pool.reset();
            return false;
        }
        if (pool && !pool->waitForAllJobs()) {
            // Files the server refused alone are set aside by the apply step, which finds no new
            // content for them; anything else (no answer, a cut body, a lost login) fails the round.
            if (downloadsFailed > downloadsRefused || downloadsRefused == 0) {
                loggedIn = false;
                return false;
            }
            log().warning(std::to_string(downloadsRefused.load()) + " downloads of " + syncFolder +
                          " were refused by the server; the rest of the round goes on");
        }
        log().debug("Downloads of " + syncFolder + ": " + std::to_string(jobsStarted) + " started");
        return true;
    } catch (const Poco::Exception& exc) {
        log().error(std::string("doDownloadFiles") + " Poco Exception caught : " + exc.displayText() + " " +
                    exc.message());
    } catch (const Ombrix::Exception& exc) {
        log().error(std::string("doDownloadFiles") + " Exception caught : " + exc.message());
    } catch (...) {
        log().error(std::string("doDownloadFiles") + " Unknown Exception caught : ");
    }
    loggedIn = false;
    pool.reset();
    return false;
}

void FSWorker::placeArrivals(std::unordered_map<Poco::UUID, FSSyncRecordPtr, UuidHash>& waiting,
                             std::deque<Poco::UUID>& arrived, FSSimulWorker* pool)
{
    for (const DownloadArrivals::Arrival& arrival : arrivals.take()) {
        if (!arrival.placed) {
            arrived.push_back(arrival.id);
            continue;
        }
        const auto it = waiting.find(arrival.id);
        // Only the one download of an item is offered a place in the sync folder.
        if (it == waiting.end() || !it->second) {
            log().error("A download went into the sync folder for an item not expected there");
            continue;
        }
        const FSSyncRecordPtr record = it->second;
        waiting.erase(it);
        notePlacedAhead(record, syncPath + "/" + record->localFullPath, arrival.state);
    }
    // A slot that opens is filled before the next file is placed.
    while (pool && !arrived.empty() && !stopRequested && !pool->available()) {
        const auto it = waiting.find(arrived.front());
        arrived.pop_front();
        if (it == waiting.end())
            continue;
        const FSSyncRecordPtr record = it->second;
        waiting.erase(it);
        if (!record || stopRequested)
            continue;
        try {
            placeAhead(record);
        } catch (const std::exception& exc) {
            // Whatever went wrong is met again, and reported, by the apply step.
            log().debug("Not placed ahead: " + record->localFullPath + ": " + exc.what());
        } catch (...) {
            log().debug("Not placed ahead: " + record->localFullPath);
        }
    }
}

bool FSWorker::movesIntoPlace(const FSSyncRecord& record)
{
    // The apply step moves the local copy of a file the server only moved or renamed (or the
    // folder around it) when it still is the version synced last: then there is nothing to fetch.
    const FSSyncRecordPtr last = lastSyncedRecord(record);
    if (!last || last->localFullPath == record.localFullPath || last->localFullPath.empty() ||
        !FilePlacer::staysInside(syncPath, last->localFullPath))
        return false;
    return holdsServerVersion(record, syncPath + "/" + last->localFullPath);
}

bool FSWorker::checkAccess(FSSyncRecord& record, const std::string& serverPath, bool& walkOk)
{
    const std::string key = record.type == 0 ? record.fullPath : record.parent;
    if (noReadFolders.count(key)) {
        record.flags = "SKIP";
        log().error("Download SKIPPED: No Access to Path " + record.fullPath);
        return false;
    }
    RecordList permissions;
    if (!connector->getAccessDetailsForPath(serverPath, permissions)) {
        reportError("Access Details Check FAILED from server: " + record.name, record.fullPath, record.friendlyName,
                    FSActivity::ERROR);
        walkOk = false;
        return false;
    }
    if (permissions.empty() || recordValue(permissions.front(), "read") != "1" ||
        recordValue(permissions.front(), "write") != "1") {
        record.flags = "SKIP";
        noReadFolders.insert(key);
        log().error("Download SKIPPED: No Access to Path " + record.fullPath);
        return false;
    }
    OMBRIX_TRACE(log(), "Access Permissions for Path OK: Continuing..." + record.fullPath);
    return true;
}

} // namespace Ombrix::Sync
