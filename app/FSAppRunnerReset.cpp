#include "FSAppRunner.h"

#include "FSUtil.h"
#include "OmbrixConstants.h"
#include "OmbrixRmcDbMemory.h"
#include "UiEventSink.h"
#include "Util.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::root();
}

// "/"-normalised absolute form without a trailing "/"; empty when the path is relative or
// holds "." or ".." components (such a path is never wiped).
std::string plainAbsolute(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return std::string();
    std::string out;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..")
            return std::string();
        if (!part.empty())
            out += "/" + part;
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

// The path with every link above its last component resolved (the last one is never followed);
// the plain form when the parent cannot be resolved.
std::string resolvedParent(const std::string& path)
{
    const std::string plain = plainAbsolute(path);
    if (plain.empty() || plain == "/")
        return plain;
    const std::size_t slash = plain.rfind('/');
    const std::string parent = slash == 0 ? "/" : plain.substr(0, slash);
    char resolved[PATH_MAX];
    if (!::realpath(parent.c_str(), resolved))
        return plain;
    const std::string base = resolved;
    return (base == "/" ? "" : base) + plain.substr(slash);
}

// The folder with every link resolved, as far as it exists.
std::string resolvedFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    if (!path.empty() && ::realpath(path.c_str(), resolved))
        return resolved;
    return plainAbsolute(path);
}

// a is b or lies above it.
bool isAtOrAbove(const std::string& a, const std::string& b)
{
    return a == "/" || a == b || b.compare(0, a.size() + 1, a + "/") == 0;
}

} // namespace

bool FSAppRunner::resetKeepingIdentities(const std::function<bool()>& reset)
{
    // Whose files the sync folder and the job folders still hold: a later login as someone else
    // must move them aside, not upload them into the other account.
    const FSAppSettings::DataOwner owner = settings->dataOwner();
    // Removed while the stored form still says where the login is kept. A keyring that is locked
    // or silent keeps it for now: that removal is remembered across the reset, done once the
    // keyring answers, and the login is never used again meanwhile.
    const bool loginRemoved = settings->forgetLogin();
    const std::string removalPending = syncDB->getConfigValue("config", FSStoredSecrets::kRemovalPendingRow, "");
    const std::string clientId = syncDB->getConfigValue("config", RMC_CLIENT_ID, "");
    const std::string handled = syncDB->getConfigValue(OmbrixRmcDbMemory::CONFIG_KEY,
                                                       OmbrixRmcDbMemory::CONFIG_NAME, "");
    bool ok = reset();
    if (!removalPending.empty())
        syncDB->setConfigValue("config", FSStoredSecrets::kRemovalPendingRow, removalPending);
    if (!clientId.empty())
        syncDB->setConfigValue("config", RMC_CLIENT_ID, clientId);
    // Commands already acted on stay known, so that a wipe whose acknowledgement was lost is not
    // carried out a second time after the reset.
    if (!handled.empty())
        syncDB->setConfigValue(OmbrixRmcDbMemory::CONFIG_KEY, OmbrixRmcDbMemory::CONFIG_NAME, handled);
    if (!clientId.empty() && syncDB->getConfigValue("config", RMC_CLIENT_ID, "") != clientId) {
        rootLog().error("The remote-management client id could not be written back");
        ok = false;
    }
    settings->rememberDataOwner(owner);
    if (settings->dataOwner().profile != owner.profile) {
        rootLog().error("The owner of the synced data could not be written back");
        ok = false;
    }
    if (!loginRemoved) {
        rootLog().error("The stored login could not be removed from the keyring yet");
        syncDB->activityAdd(std::make_shared<FSActivity>(FSActivity::LEVEL_NORMAL, FSActivity::ERROR,
                                                         FSStoredSecrets::kRemovalPendingNotice, "", ""));
        uiPostEvent(SHOW_NOTIFICATION, FSStoredSecrets::kRemovalPendingNotice, 0);
        ok = false;
    }
    return ok;
}

bool FSAppRunner::runReset(const std::string& name, const std::string& firstLine, const std::function<bool()>& body)
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    rootLog().debug(firstLine);
    if (workerExists()) {
        rootLog().error(name + " refused: the sync worker still exists");
        return false;
    }
    const bool ok = body();
    if (!ok)
        rootLog().error(name + " did not complete; see the errors above");
    return ok;
}

bool FSAppRunner::removeDownloadCache(const std::string& networkFolder)
{
    // The cache mirrors the sync folder's tree: only its top folders are the client's own.
    const std::string cache = dataDirectory + "/" + ".cache";
    bool ok = true;
    for (const std::string& name : {std::string("My Files"), std::string("Shared with Me"), networkFolder}) {
        const std::string folder = cache + "/" + name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (!greedyRecursiveWipe(folder)) {
            rootLog().error("Reset Sync Data: the download cache could not be deleted: " + folder);
            ok = false;
        }
    }
    return ok;
}

bool FSAppRunner::resetSyncData()
{
    return runReset("Reset Sync Data", "############ Begin Reset Sync Data", [&] {
        const std::string networkFolder = settings->getNetworkFolderName();
        bool ok = resetKeepingIdentities([&] {
            bool done = syncDB->resetSyncData(false);
            done = syncDB->clearAllLimitPaths() && done;
            return done;
        });
        // A job run that is still going writes the entries of its job: the jobs go only once it
        // has ended, or a job added again on the same folder would inherit what it wrote.
        if (jobRunsEnded("Reset Sync Data keeps the folder jobs"))
            ok = offlineDB->deleteAllJobRecords() && ok;
        else
            ok = false;
        return removeDownloadCache(networkFolder) && ok;
    });
}

bool FSAppRunner::resetConfigData()
{
    return runReset("Reset Config Data", "############## Begin Reset Config Data",
                    [&] { return resetKeepingIdentities([&] { return syncDB->resetConfigData(); }); });
}

bool FSAppRunner::resetForDeleteRefusal()
{
    return runReset("Reset for Delete Refresh", "############ Begin Reset Sync Data for Delete Refresh", [&] {
        const bool ok = syncDB->resetSyncData(true);
        return syncDB->clearAllLimitPaths() && ok;
    });
}

bool FSAppRunner::isWipeable(const std::string& path, bool insideSyncFolder) const
{
    // Compared where the paths really lead: a link above the last component must not carry
    // the wipe somewhere else.
    const std::string target = resolvedParent(path);
    if (target.empty() || target == "/")
        return false;
    const std::string home = resolvedFolder(FSUtilRemoveEndingSlash(Ombrix::Util::getUserHomePath()));
    const std::string sync = resolvedFolder(getSyncFolder());
    const std::string data = resolvedFolder(dataDirectory);
    // Never the home folder, the sync folder or the data folder, nor anything above them.
    for (const std::string& kept : {home, sync, data})
        if (!kept.empty() && isAtOrAbove(target, kept))
            return false;
    if (insideSyncFolder)
        return !sync.empty() && target.compare(0, sync.size() + 1, sync + "/") == 0;
    return true;
}

bool FSAppRunner::wipePath(const std::string& path)
{
    rootLog().debug("############# Begin Remote Wipe Operation Requested by Remote Admin: " + path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;   // nothing there
    bool ok = true;
    if (S_ISDIR(st.st_mode)) {
        ok = greedyRecursiveWipe(path);
    } else {
        // A link goes as a link: what it points to is never entered; a plain file goes too.
        ok = ::unlink(path.c_str()) == 0;
    }
    if (!ok)
        rootLog().error("Remote Wipe could not delete " + path);
    return ok;
}

bool FSAppRunner::doRemoteWipe()
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    if (workerExists()) {
        rootLog().error("Remote Wipe refused: the sync worker still exists");
        return false;
    }
    rootLog().debug("############# Begin Remote Wipe Operation Requested by Remote Admin");
    const std::string folder = getSyncFolder();
    bool ok = true;
    auto wipe = [&](const std::string& path, bool insideSyncFolder) {
        if (!isWipeable(path, insideSyncFolder)) {
            rootLog().error("Remote Wipe refused to delete " + path + ": not a folder the client synchronised");
            ok = false;
            return;
        }
        ok = wipePath(path) && ok;
    };
    wipe(folder + "/" + "My Files", true);
    wipe(folder + "/" + "Shared with Me", true);
    // The sync folder's own folders are the stopped worker's alone; a job's folder goes only once
    // no run of it can still write there.
    FOOfflineDB::JobList jobs;
    offlineDB->getAllFOJobRecord(jobs);
    if (jobRunsEnded("Remote Wipe leaves the folders of the folder jobs")) {
        for (const auto& job : jobs)
            if (job->syncType != FOOfflineJobData::BACKUP)
                wipe(job->localLinkPath, false);
    } else {
        ok = false;
    }
    wipe(folder + "/" + settings->getNetworkFolderName(), true);
    return ok;
}

} // namespace Ombrix::Sync
