/*
 * Backs the cloud browser with its own connector. init builds the connector from a deep copy of
 * the settings, logs in, and remembers the URL and profile it used, so needsLogin can tell when
 * the settings point somewhere else. Folder listings are kept per path in listingCache, which only
 * successful requests fill. The remote operations go through ready(), which records a
 * not-logged-in error when no connector exists yet. getLastError returns that local error ahead of
 * the connector's own. Transfer jobs wait in pendingJobs until tickTimer hands them to the pool.
 */
#include "BrowserDataStore.h"
#include "BrowserTransferQueue.h"

#include <OmbrixConstants.h>
#include <QuickEditLaunch.h>
#include <UiEventSink.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

namespace Ombrix::Sync {

namespace {

const std::string kAgent = "Ravev Avazavaro";

// A deep copy: the connector keeps its own settings, whatever the caller does with its maps.
RecordList copySettings(const RecordList& settings)
{
    RecordList copy;
    for (const auto& map : settings)
        copy.push_back(map ? std::make_shared<std::map<std::string, std::string>>(*map) : map);
    return copy;
}

std::string firstValue(const RecordList& settings, const std::string& key)
{
    // Only the first settings map is read; empty settings give an empty string.
    return settings.empty() ? std::string() : recordValue(settings.front(), key);
}

} // namespace

const std::string BrowserDataStore::kNotLoggedIn = "Failed: No Authentication";

BrowserDataStore::BrowserDataStore() = default;
BrowserDataStore::~BrowserDataStore() = default;

bool BrowserDataStore::init(const RecordList& settings)
{
    // A new login: what was cached belongs to the old one.
    listingCache.clear();
    // The flag is cleared before the attempt, so a failed new login cannot leave the old login
    // still counted as good.
    loggedIn = false;
    // The URL and profile are recorded even when the login fails; needsLogin still answers true
    // then, because loggedIn stays false.
    loginUrl = firstValue(settings, Ombrix::URL_KEY);
    loginProfile = firstValue(settings, Ombrix::PROFILE_KEY);
    // Reassigning the unique_ptr destroys any previous connector here.
    connector = std::make_unique<Ombrix::OmbrixConnector>(copySettings(settings), true, kAgent);
    if (connector->Authenticate(true)) {
        loggedIn = true;
        return true;
    }
    Poco::Logger& root = Poco::Logger::root();
    // Only the expired device session raises the desktop dialog; the other refusals are only
    // logged.
    if (connector->is2FARequired() || connector->isBadLogin() || connector->isDevAuthCodeRequired() ||
        connector->isDevAuthInvalidCode()) {
        root.error("2FA needed or Bad Login or Bad Device Auth Code");
    } else if (connector->isDevAuthSessionTimeout()) {
        root.error("Device Auth Code Session Timeout");
        uiPostEvent(SHOW_AUTHCODE_TIMEOUT_DIALOG, "", 0);
    }
    return false;
}

bool BrowserDataStore::needsLogin(const RecordList& settings) const
{
    return !loggedIn || firstValue(settings, Ombrix::URL_KEY) != loginUrl ||
           firstValue(settings, Ombrix::PROFILE_KEY) != loginProfile;
}

bool BrowserDataStore::getFileList(const std::string& path, RecordList& entries, RecordList& meta, std::string& error,
                                   bool refresh)
{
    if (refresh) {
        // A refresh drops the old entry first, so a failed fetch leaves the path uncached instead
        // of serving the stale listing.
        listingCache.erase(path);
    } else {
        auto cached = listingCache.find(path);
        if (cached != listingCache.end()) {
            entries = cached->second.entries;
            meta = cached->second.meta;
            return true;
        }
    }
    if (!connector) {
        // Without a connector the error goes straight into the caller's `error`, not localError,
        // because this call reports through its out-parameter.
        error = kNotLoggedIn;
        return false;
    }
    if (!connector->getFileList(path, entries, meta, error, 0, true))
        return false;
    // The result is stored under the exact path string, so "/a" and "/a/" are cached as separate
    // entries.
    listingCache[path] = FileListing{entries, meta};
    return true;
}

bool BrowserDataStore::getFavoritesList(RecordList& lists)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->getAllFavoriteLists("favorites", lists);
}

bool BrowserDataStore::getFavoritesInList(const std::string& listId, RecordList& items)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->getFavoritesInList(listId, items);
}

bool BrowserDataStore::createFolder(const std::string& parentPath, const std::string& name)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->createRemoteFolder(name, parentPath);
}

bool BrowserDataStore::renameOrMoveRemoteFile(const std::string& from, const std::string& to)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->renameOrMoveRemoteFile(from, to, false);
}

bool BrowserDataStore::copyRemoteFile(const std::string& folder, const std::string& name,
                                      const std::string& destination)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->copyRemoteFile(folder, name, destination);
}

bool BrowserDataStore::deleteItem(const std::string& folder, const std::string& name)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->deleteRemoteFile(folder, name);
}

bool BrowserDataStore::lockFile(const std::string& path)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->lockFile(path, 1);
}

bool BrowserDataStore::unlockFile(const std::string& path)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && c->unlockFile(path);
}

bool BrowserDataStore::quickEdit(const std::string& quickEditFolder, const std::string& serverPath)
{
    Ombrix::OmbrixConnector* c = ready();
    return c && launchQuickEdit(*c, quickEditFolder, serverPath);
}

Ombrix::OmbrixConnector* BrowserDataStore::ready()
{
    if (!connector)
        localError = kNotLoggedIn;
    return connector.get();
}

std::string BrowserDataStore::getLastError()
{
    std::string text;
    // The swap empties localError as it is read, so a local error is returned once. The
    // connector's error is used only when no local error is waiting.
    text.swap(localError);
    if (connector && text.empty())
        text = connector->getLastError();
    return text;
}

void BrowserDataStore::addJob(const ActiveThreadContext& job)
{
    pendingJobs.push_back(job);
}

bool BrowserDataStore::tickTimer(FSSimulWorker* pool)
{
    return BrowserTransferQueue::tickTimer(pendingJobs, pool);
}

} // namespace Ombrix::Sync
