#pragma once

#include "BrowserRemoteOps.h"
#include "FileListing.h"

#include <ActiveThreadContext.h>
#include <RecordMap.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

class FSSimulWorker;

// The cloud browser's one holder of server state: its own connector with a login separate from
// the sync engine's, a cache of folder listings keyed by server path, and the transfer jobs that
// wait for a free slot in the browser's pool. Every other operation passes straight through to
// the connector, so the window's handlers never touch it.
//
// The browser window owns its store, so the connector goes before the toolkit and POCO shut
// down. A new login (init again) replaces the connector and forgets every cached listing: the
// cache belongs to the account it was fetched for. Main thread only; no lock.
class BrowserDataStore : public BrowserRemoteOps {
public:
    BrowserDataStore();
    ~BrowserDataStore() override;
    BrowserDataStore(const BrowserDataStore&) = delete;
    BrowserDataStore& operator=(const BrowserDataStore&) = delete;

    // Makes a fresh connector from a copy of the settings (user agent "Ravev Avazavaro") and logs
    // in. A refused login is logged on the root logger; an expired device session also asks the
    // desktop for its session dialog (one event). The connector stays after a failed login.
    bool init(const RecordList& settings);
    // The last init logged in.
    bool isLoggedIn() const { return loggedIn; }
    // Whether these settings name another login than the one the store holds (or the store holds
    // none that worked): the browser then logs in again.
    bool needsLogin(const RecordList& settings) const;

    // One folder's listing, from the cache unless `refresh` (or not cached yet). A failed request
    // leaves the cache without the path; `error` gets the connector's text.
    bool getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                     bool refresh);
    // Whether a listing of exactly this path is cached.
    bool isCached(const std::string& path) const { return listingCache.count(path) != 0; }

    bool getFavoritesList(RecordList& lists);
    bool getFavoritesInList(const std::string& listId, RecordList& items);
    bool createFolder(const std::string& parentPath, const std::string& name) override;
    // Never asks the server to overwrite.
    bool renameOrMoveRemoteFile(const std::string& from, const std::string& to) override;
    bool copyRemoteFile(const std::string& folder, const std::string& name, const std::string& destination) override;
    bool deleteItem(const std::string& folder, const std::string& name) override;
    // Always a read lock.
    bool lockFile(const std::string& path) override;
    bool unlockFile(const std::string& path) override;
    // Downloads the file into a fresh folder under the quick-edit folder and opens it.
    bool quickEdit(const std::string& quickEditFolder, const std::string& serverPath) override;
    // The last failure's text; reading it clears it.
    std::string getLastError() override;

    // Queues a copy of the job behind the ones already waiting for the pool.
    void addJob(const ActiveThreadContext& job);
    // Hands the oldest waiting job to the pool when it has room (one per call; see
    // BrowserTransferQueue::tickTimer). Whether a job started.
    bool tickTimer(FSSimulWorker* pool);

    // Transfer jobs not yet handed to the browser's pool, oldest first (main thread only).
    std::deque<ActiveThreadContext> pendingJobs;

private:
    static const std::string kNotLoggedIn;

    // The connector, or null with the failure noted when there is none yet.
    Ombrix::OmbrixConnector* ready();

    std::map<std::string, FileListing> listingCache;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    bool loggedIn = false;
    std::string loginUrl;
    std::string loginProfile;
    // The failure of a call made without a connector (before init).
    std::string localError;
};

} // namespace Ombrix::Sync
