#pragma once

#include "SyncTrees.h"
#include "WorkerFixture.h"

#include <ActiveThreadContext.h>
#include <FolderCacheActivity.h>
#include <SyncDeltaReply.h>

#include <FSActivity.h>
#include <OmbrixRequest.h>
#include <OmbrixUrlEncoder.h>

#include <Poco/File.h>

#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <utime.h>

namespace EngineTest {

// Both sides of a sync in one fixture: the fake server's tree of "alice" and the local sync
// folder with its real "syncclient.db", and one call that syncs them once through the worker:
// the delta of "/alice", the downloads into the cache (the worker's own transfer job body) and
// the end of the round. Tests say what each side holds with the same small vocabulary (paths
// relative to the account's folder, "A/a1" for "/alice/A/a1" and "My Files/A/a1").
class SyncScenarioFixture : public WorkerFixture {
protected:
    static constexpr const char* kFolder = "/alice";

    void SetUp() override
    {
        WorkerFixture::SetUp();
        ASSERT_TRUE(startDriven());
        // The loop runs the worker's own steps unless a test scripts them.
        steps->real = true;
    }

    void TearDown() override
    {
        WorkerFixture::TearDown();
        if (!otherDataPath_.empty())
            Poco::File(otherDataPath_).remove(true);
    }

    // Moves the data folder, and with it the download cache, to another file system (a tmpfs) and
    // restarts the worker there, so that placing a download copies it beside its target; false
    // where there is no such file system.
    bool dataFolderOnAnotherFileSystem()
    {
        struct stat shm {};
        struct stat here {};
        if (::stat("/dev/shm", &shm) != 0 || ::stat(syncPath.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
            return false;
        otherDataPath_ = "/dev/shm/ombrix-scenario-" + std::to_string(::getpid()) + "-" +
                         std::to_string(reinterpret_cast<std::uintptr_t>(this));
        Poco::File(otherDataPath_).createDirectories();
        dataPath = otherDataPath_;
        restartWorker();
        return worker != nullptr;
    }

    // Files (path -> content) on both sides, after one sync from the server.
    void startWith(const std::map<std::string, std::string>& files)
    {
        for (const auto& [rel, content] : files)
            serverPut(rel, content);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localFiles(), serverFiles());
    }

    // ---- the server's side ---------------------------------------------------------------------
    static std::string serverPath(const std::string& rel) { return std::string(kFolder) + "/" + rel; }
    void serverPut(const std::string& rel, const std::string& content)
    {
        server.state().putFile(ConnectorTestSettings::ACCOUNT, serverPath(rel), content);
    }
    void serverFolder(const std::string& rel) { server.state().makeFolder(ConnectorTestSettings::ACCOUNT, serverPath(rel)); }
    void serverRemove(const std::string& rel)
    {
        ASSERT_TRUE(server.state().removeItem(ConnectorTestSettings::ACCOUNT, serverPath(rel)));
    }
    void serverMove(const std::string& from, const std::string& to)
    {
        ASSERT_TRUE(server.state().moveItem(ConnectorTestSettings::ACCOUNT, serverPath(from), serverPath(to)));
    }
    std::string serverRead(const std::string& rel)
    {
        return server.state().fileContent(ConnectorTestSettings::ACCOUNT, serverPath(rel));
    }
    std::string serverContent(const std::string& rel) { return serverRead(rel); }
    // A file or folder at the path on the server.
    bool serverHas(const std::string& rel)
    {
        return server.state().exists(ConnectorTestSettings::ACCOUNT, serverPath(rel));
    }
    bool serverHasFolder(const std::string& rel)
    {
        const auto node = server.state().node(ConnectorTestSettings::ACCOUNT, serverPath(rel));
        return node && node->isFolder;
    }
    // Every file below the account's folder, by relative path.
    Files serverFiles() { return serverFilesBelow(server.state(), ConnectorTestSettings::ACCOUNT, kFolder); }

    // ---- the local side --------------------------------------------------------------------------
    std::string local(const std::string& rel) const { return path("My Files/" + rel); }
    // Writes the file as a user's edit: its time a while after anything the sync wrote.
    void localWrite(const std::string& rel, const std::string& content) { writeAsUserEdit(local(rel), content); }
    std::string localRead(const std::string& rel) const { return TestSupport::readFile(local(rel)); }
    bool localExists(const std::string& rel) const
    {
        struct stat st {};
        return ::lstat(local(rel).c_str(), &st) == 0;
    }
    // Removes a file, or a folder with everything in it.
    void localRemove(const std::string& rel)
    {
        ASSERT_TRUE(localExists(rel)) << rel;
        Poco::File(local(rel)).remove(true);
    }
    // Renames or moves a file or folder (the new parent folders made as needed).
    void localMove(const std::string& from, const std::string& to)
    {
        Poco::File(local(to).substr(0, local(to).rfind('/'))).createDirectories();
        ASSERT_EQ(::rename(local(from).c_str(), local(to).c_str()), 0) << from << " -> " << to;
    }
    void localMkdir(const std::string& rel) { Poco::File(local(rel)).createDirectories(); }
    bool localIsFolder(const std::string& rel) const
    {
        struct stat st {};
        return ::lstat(local(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Every file below "My Files", by relative path; conflict copies and hidden files included.
    Files localFiles() const { return filesBelow(path("My Files")); }
    // The conflict copies beside `rel`, with their content.
    Files conflictCopiesOf(const std::string& rel) const { return conflictCopiesIn(localFiles(), rel); }

    // ---- one sync ---------------------------------------------------------------------------------
    // The worker's own steps 2 and 3 for the folder: its delta, and its files into the cache.
    bool fetchAndDownload()
    {
        bool serverOk = false;
        return worker->doGetSyncDelta(kFolder, serverOk) && worker->doDownloadFiles(kFolder, false);
    }
    bool endSync() { return worker->doEndSync(kFolder); }
    // One whole server round of the worker: folder list, delta, downloads, and the end of the round.
    bool syncOnce() { return worker->doSyncFromServer(); }
    // A new worker over the same sync folder, data folder and database, started with the settings
    // as they are now (as after a restart of the application).
    void restartWorker()
    {
        worker->shutdown();
        worker.reset();
        ASSERT_TRUE(startDriven());
        steps->real = true;
    }
    // One whole cycle of the worker's own loop, as after the user's "sync now": a scan of the sync
    // folder, a server round, the uploads and remote deletes of what the scan found, and the round
    // that brings the server's echo of them. Returns when the scan that follows has ended too.
    void syncCycle()
    {
        if (!worker->isServerReached()) {
            ASSERT_TRUE(syncOnce());
        }
        // Folder-change notices of earlier steps are spent: this scan sees what they announced.
        worker->getQueue().clear();
        worker->requestSync();
        worker->restartFolderCheckActivity();
        ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
        advance(2);
        pass();
        // A scan the loop itself asked for (after a delete approval, say) ends before the test goes on.
        ASSERT_TRUE(waitUntil([&] { return !worker->isScanRunning(); }));
    }

    // What the next scan of the sync folder would send up (local path -> deleted flag), and how
    // many changed files it holds back for their conflict copies.
    std::map<std::string, int> scanChanges(int* conflicts = nullptr)
    {
        std::atomic<bool> stop{false};
        Ombrix::Sync::FolderCacheActivity scan(syncPath, db, "client-1", "laptop", "linux", ConnectorTestSettings::ACCOUNT,
                                               "Network Folders", true, settings, stop,
                                               Ombrix::Sync::DirectoryLister::system());
        scan.activity().start();
        scan.activity().wait();
        std::vector<Ombrix::DataSync::DataSyncRecordPtr> changes;
        scan.getChangeList(changes);
        std::map<std::string, int> found;
        for (const auto& change : changes) {
            const auto record = std::dynamic_pointer_cast<Ombrix::Sync::FSSyncRecord>(change);
            found[record->localFullPath] = record->isDeleted;
        }
        if (conflicts)
            *conflicts = scan.numConflictsDetected();
        return found;
    }

    std::string storedStatus()
    {
        std::string status;
        db->getStatusSet(kFolder, status);
        return status;
    }
    std::vector<Ombrix::Sync::FSActivityPtr> activities(int type)
    {
        std::vector<Ombrix::Sync::FSActivityPtr> list;
        db->activityCollectionGet(list, type);
        return list;
    }
    bool hasActivity(int type, const std::string& part)
    {
        for (const auto& activity : activities(type)) {
            if (activity->message.find(part) != std::string::npos || activity->fullPath.find(part) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::string otherDataPath_;
};

} // namespace EngineTest
