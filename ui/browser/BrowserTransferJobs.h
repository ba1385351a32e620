#pragma once

#include "BrowserLocalScan.h"
#include "CBQueueData.h"

#include <ActiveThreadContext.h>
#include <RecordMap.h>
#include <SimulCallbackBase.h>

#include <Poco/Event.h>

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

class BrowserDownloadTarget;
class BrowserFolderTally;
class BrowserTransferSink;

// The cloud browser's transfer jobs: the job body that the browser's pool runs on its threads
// (upload of a file or a folder, download of a file or a folder through the connector lent to
// the job), and the builders of the jobs that the window's commands queue. Everything it tells
// the window goes through the sink; the job bodies share nothing else but the cancel request.
// A body holds the sink by shared pointer, so it may run on after the window went.
class BrowserTransferJobs : public SimulCallbackBase {
public:
    // With a cancel request of its own.
    explicit BrowserTransferJobs(std::shared_ptr<BrowserTransferSink> sink);
    // Watching a cancel request kept by the sink's owner: a flag (for the connectors) and a
    // manual-reset event (for the uploads), both alive as long as the sink is.
    BrowserTransferJobs(std::shared_ptr<BrowserTransferSink> sink, std::atomic<bool>& cancelFlag,
                        Poco::Event& cancelEvent);
    ~BrowserTransferJobs() override;

    // Builders, on the main thread. An upload of `localPath` (a file or a folder, decided when it
    // runs) into the server folder `currentPath`.
    static ActiveThreadContext uploadJob(const std::string& currentPath, const std::string& localPath);
    // A download of a listed item into `targetFolder`. False, with the reason, when the item's name
    // is no plain name (it would land elsewhere than in the target folder).
    static bool downloadJob(const std::string& currentPath, const RecordMap& record, const std::string& targetFolder,
                            ActiveThreadContext& job, std::string& why);
    // A listed file's size in bytes from its "fullsize" ("1,234" reads as 1234); -1 when it is
    // not a number.
    static std::int64_t listedSize(const RecordMap& item);
    // A listed item's modification time from its "modifiedepoch" as a UTC time value; 0 when it
    // is not a number (the file then keeps the time of its writing).
    static Poco::Int64 listedTime(const RecordMap& item);
    // The Queue row a job shows while it waits (addToQueue).
    static CBQueueData firstQueueRow(const ActiveThreadContext& job);

    // The job body: attempts the transfer and reports it; `result` is true whenever the job was
    // attempted, also when it failed or threw, so one bad job never stops the queue.
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override;

    // Stops every running transfer (uploads before their next piece, downloads at once) and every
    // later one until resetCancel; jobs that see it end as failed.
    void cancelAll();
    void resetCancel();
    bool cancelled() const { return cancelFlag.load(); }
    // The flag for the pool's connectors (FSSimulWorker::setCancelFlag).
    const std::atomic<bool>* cancelFlagPointer() const { return &cancelFlag; }

    // The steps of the folder jobs; what they cannot bring goes into `tally`. uploadFolder is
    // false when nothing could be sent at all (nothing found, the top folder not made).
    bool uploadFolder(const ActiveThreadContext& job, BrowserFolderTally& tally);
    void getRemoteFileList(const ActiveThreadContext& job, std::vector<RecordList>& listings,
                           const std::string& serverFolder, BrowserFolderTally& tally);
    void downloadRemoteFiles(std::vector<RecordList>& listings, const ActiveThreadContext& job,
                             BrowserFolderTally& tally);
    void processRemoteFolder(RecordMap& item, const ActiveThreadContext& job, BrowserFolderTally& tally);
    void processRemoteFile(RecordMap& item, const ActiveThreadContext& job, BrowserFolderTally& tally);

    void uploadOK(ActiveThreadContext& job);
    void uploadFailed(ActiveThreadContext& job);
    void downloadOK(ActiveThreadContext& job);
    void downloadFailed(ActiveThreadContext& job);

private:
    void runUpload(ActiveThreadContext& result);
    void runFileUpload(ActiveThreadContext& result);
    void runFileDownload(ActiveThreadContext& result);
    void runFolderDownload(ActiveThreadContext& result);
    void uploadOneFile(const fileEntry& entry, const std::string& top, const ActiveThreadContext& job,
                       BrowserFolderTally& tally);
    void createOneFolder(const fileEntry& entry, const std::string& top, const ActiveThreadContext& job,
                         BrowserFolderTally& tally);
    // One item of a folder job that was not brought: counted, and its row (the one it has, or a
    // new one) shows the failure with the reason.
    void missItem(BrowserFolderTally& tally, bool rowPosted, const std::string& name, const std::string& path,
                  const std::string& reason);
    // The end of a folder job: finished only when the tally is complete, otherwise failed with
    // the count of what was missed, on the folder's row and in its last Log line.
    void endFolderJob(ActiveThreadContext& result, const BrowserFolderTally& tally);
    // Sends one local file into a server folder in pieces; an empty file, which has no piece to
    // send, goes as one plain upload so that it reaches the server at all.
    bool sendFile(Ombrix::OmbrixConnector& connector, const std::string& folder, const std::string& local,
                  const std::string& appName, std::int64_t pieceSize, std::string& error);
    void logLine(const std::string& line);
    void queue(int op, const std::string& name, const std::string& path, const std::string& status);

    std::shared_ptr<BrowserTransferSink> sink;
    std::atomic<bool> ownCancelFlag{false};
    Poco::Event ownCancelEvent{Poco::Event::EVENT_MANUALRESET};
    std::atomic<bool>& cancelFlag;
    // Handed to every upload; manual reset, so one cancel reaches every running upload.
    Poco::Event& cancelEvent;
};

} // namespace Ombrix::Sync
