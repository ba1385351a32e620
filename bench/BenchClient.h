#pragma once

// A computer of a benchmark's account: a sync folder with "My Files", a data folder and a
// "syncclient.db" of its own under one folder, and a sync worker logged in to the server. By
// default the worker has neither thread nor folder monitor and the benchmark calls its steps.

#include "OmbrixConstants.h"

#include <DirectoryLister.h>
#include <FSSyncDB.h>
#include <FSWorker.h>
#include <FolderCacheActivity.h>

#include <Poco/File.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

inline RecordList benchSettings(const std::string& url, const std::string& account, const std::string& password,
                                const std::string& id, int threads)
{
    RecordMap s = makeRecordMap();
    (*s)[Ombrix::URL_KEY] = url;
    (*s)[Ombrix::PROFILE_KEY] = account;
    (*s)[Ombrix::LOGINMODE_KEY] = "0";
    (*s)[Ombrix::PASSWORD_KEY] = password;
    (*s)[Ombrix::RMC_CLIENT_ID] = id;
    (*s)["hostname"] = id;
    (*s)["friendlyname"] = "bench";
    (*s)["os"] = "linux";
    (*s)["maxthreads"] = std::to_string(threads);
    (*s)["syncfrequency"] = "120";
    return RecordList{s};
}

class BenchClient {
public:
    struct Options {
        int threads = 5; // the client's default pool of transfers
        bool threaded = false; // the worker's own thread and folder monitor, as the application runs it
    };

    BenchClient(const std::string& base, const std::string& url, const std::string& account,
                const std::string& password, const std::string& id, Options options)
        : syncPath(base + "/sync"), dataPath(base + "/data"), account_(account)
    {
        Poco::File(syncPath + "/My Files").createDirectories();
        Poco::File(dataPath).createDirectories();
        db = std::make_shared<Ombrix::Sync::FSSyncDB>();
        db->openDB(base + "/syncclient.db", "");
        settings = benchSettings(url, account, password, id, options.threads);
        worker = std::make_unique<Ombrix::Sync::FSWorker>(syncPath, dataPath, db, false);
        worker->setMonitorEnabled(options.threaded);
        worker->setThreadEnabled(options.threaded);
        if (!worker->startup(settings, false, "Network Folders"))
            throw std::runtime_error("the worker cannot log in to " + url);
        if (!options.threaded)
            worker->beginRun();
    }
    ~BenchClient()
    {
        worker->shutdown();
        worker.reset();
        db->closeDB();
    }
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    // A scan of the sync folder, its changes put where the run loop puts them. The number of
    // changes; `limited` tells whether the scan stopped at its limit and another one is due.
    std::size_t scan(bool* limited = nullptr)
    {
        std::atomic<bool> stop{false};
        Ombrix::Sync::FolderCacheActivity activity(syncPath, db, settings.front()->at("hostname"), "bench", "linux",
                                                   account_, "Network Folders", true, settings, stop);
        activity.activity().start();
        activity.activity().wait();
        auto& changes = worker->getChangeList();
        changes.clear();
        activity.getChangeList(changes);
        worker->getEmptiedFolders() = activity.emptiedFolders();
        if (limited)
            *limited = activity.changesLimited();
        return changes.size();
    }

    const std::string syncPath;
    const std::string dataPath;
    std::shared_ptr<Ombrix::Sync::FSSyncDB> db;
    RecordList settings;
    std::unique_ptr<Ombrix::Sync::FSWorker> worker;

private:
    std::string account_;
};
