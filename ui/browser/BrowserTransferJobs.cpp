/*
 * Builds transfer jobs on the main thread and runs them on pool threads. simulImpl takes a job
 * made by uploadJob or downloadJob and lends the cancel flag to the job's connector. It then sends
 * the job to runUpload, which sorts the local entry into a file, a folder or a refusal, or to a
 * file or folder download. Every outcome reaches the window only through the sink, as thread
 * events and as Queue records. The cancel request is a flag plus a manual-reset event, either
 * owned here or borrowed; after cancelAll, jobs keep failing until resetCancel is called. Folder
 * jobs count their misses in a BrowserFolderTally and end through endFolderJob.
 */
#include "BrowserTransferJobs.h"

#include "BrowserDownloadTarget.h"
#include "BrowserFolderTally.h"
#include "BrowserPaths.h"
#include "BrowserTransferSink.h"

#include <AttributeManager.h>
#include <EntryKind.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

// 10 * 1048576 = 10485760 bytes: the piece size that runFileUpload hands to sendFile.
constexpr std::int64_t kFilePieceSize = 10 * 1048576;

Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

} // namespace

// The references are bound to this object's own flag and event, so the cancel request lives
// exactly as long as the object.
BrowserTransferJobs::BrowserTransferJobs(std::shared_ptr<BrowserTransferSink> sinkArg)
    : sink(std::move(sinkArg)), cancelFlag(ownCancelFlag), cancelEvent(ownCancelEvent)
{
}

// The flag and the event are borrowed, and the caller must keep both alive for as long as this
// object may run jobs.
BrowserTransferJobs::BrowserTransferJobs(std::shared_ptr<BrowserTransferSink> sinkArg, std::atomic<bool>& flag,
                                         Poco::Event& event)
    : sink(std::move(sinkArg)), cancelFlag(flag), cancelEvent(event)
{
}

BrowserTransferJobs::~BrowserTransferJobs() = default;

// Only paths are filled in; whether the local entry is a file or a folder is decided by runUpload
// when the job runs.
ActiveThreadContext BrowserTransferJobs::uploadJob(const std::string& currentPath, const std::string& localPath)
{
    ActiveThreadContext job;
    job.mode = ActiveThreadContext::UPLOAD;
    job.remotePath = currentPath;
    job.localPath = localPath;
    job.chunked = true;
    return job;
}

bool BrowserTransferJobs::downloadJob(const std::string& currentPath, const RecordMap& record,
                                      const std::string& targetFolder, ActiveThreadContext& job, std::string& why)
{
    const std::string name = recordValue(record, "name");
    // Checked before any path is built, so a name such as "a/b" or ".." never reaches join.
    if (!BrowserPaths::isValidName(name)) {
        why = "not a plain name: \"" + name + "\"";
        return false;
    }
    // The out parameter is reset first, so no field from an earlier job carries over.
    job = ActiveThreadContext();
    job.mode = ActiveThreadContext::DOWNLOAD;
    job.remotePath = BrowserPaths::itemPath(currentPath, recordValue(record, "path"), name);
    job.localPath = BrowserPaths::join(targetFolder, name);
    job.chunked = true;
    job.name = name;
    job.tempPath = BrowserDownloadTarget::partPathOf(job.localPath);
    job.isFolder = recordValue(record, "type") == "dir";
    // Folders get no size or time of their own; a folder job reads these from each listed item as
    // it goes.
    if (!job.isFolder) {
        job.record.modified = listedTime(record);
        job.record.size = listedSize(record);
    }
    return true;
}

std::int64_t BrowserTransferJobs::listedSize(const RecordMap& item)
{
    std::string text = recordValue(item, "fullsize");
    // "1,234" becomes "1234" and reads as 1234. An empty text, a sign, any other character, or
    // more than 18 digits gives -1. The limit of 18 digits keeps stoll within the range of int64,
    // since 18 nines is below 2^63.
    text.erase(std::remove(text.begin(), text.end(), ','), text.end());
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

Poco::Int64 BrowserTransferJobs::listedTime(const RecordMap& item)
{
    bool parsed = false;
    const Poco::Timestamp modified =
        AttributeManager::getUTCTimeStampFromEpochStr(recordValue(item, "modifiedepoch"), &parsed);
    // When the epoch text does not parse, the result is 0, not the timestamp the helper returned.
    return parsed ? modified.utcTime() : 0;
}

CBQueueData BrowserTransferJobs::firstQueueRow(const ActiveThreadContext& job)
{
    // The rows are built the same way that uploadOK, uploadFailed, downloadOK and downloadFailed
    // build theirs, so later records find this row by exact path. For example, local
    // "/home/u/report.pdf" uploaded into "/team" gives the name "report.pdf" and the path
    // "/team/report.pdf".
    if (job.mode == ActiveThreadContext::DOWNLOAD)
        return CBQueueData{0, job.name, job.remotePath, "Starting Download"};
    const std::string name = BrowserPaths::lastComponent(job.localPath);
    return CBQueueData{0, name, BrowserPaths::join(job.remotePath, name), "Starting Upload"};
}

void BrowserTransferJobs::cancelAll()
{
    // The flag is read by the connectors and by cancelled(); the event wakes chunked uploads that
    // are waiting between pieces.
    cancelFlag = true;
    cancelEvent.set();
}

void BrowserTransferJobs::resetCancel()
{
    // Both must be cleared; otherwise the next job would see the old request at once.
    cancelFlag = false;
    cancelEvent.reset();
}

bool BrowserTransferJobs::sendFile(Ombrix::OmbrixConnector& connector, const std::string& folder,
                                   const std::string& local, const std::string& appName, std::int64_t pieceSize,
                                   std::string& error)
{
    struct stat info {};
    // stat follows links, so a link to an empty regular file also takes this path. The plain
    // upload gets no cancel event, so the cancel request is checked once, just before it.
    if (::stat(local.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
        if (cancelled()) {
            error = "Canceled by user";
            return false;
        }
        return connector.uploadFile(folder, local, error, appName, -1);
    }
    // Everything else, including a file whose size could not be read, goes in pieces and watches
    // the shared event.
    return connector.chunkedUploadFile(folder, local, error, cancelEvent, appName, pieceSize, "");
}

void BrowserTransferJobs::logLine(const std::string& line) { sink->postThreadEvent(1, line); }

void BrowserTransferJobs::queue(int op, const std::string& name, const std::string& path, const std::string& status)
{
    // Every Queue change goes through the sink as one CBQueueData record.
    sink->postQueueThreadEvent(CBQueueData{op, name, path, status});
}

ActiveThreadContext BrowserTransferJobs::simulImpl(const ActiveThreadContext& job)
{
    // The result starts as a copy of the job, marked not attempted and without an error, and each
    // branch fills it in.
    ActiveThreadContext result = job;
    result.result = false;
    result.error.clear();
    try {
        // With no connector the job still counts as attempted, and its row is set to failed, so it
        // does not stay on "Starting".
        if (!job.connector) {
            result.error = "No connector";
            result.result = true;
            if (job.mode == ActiveThreadContext::DOWNLOAD)
                downloadFailed(result);
            else
                uploadFailed(result);
            return result;
        }
        // The lent connector stops at once, mid-transfer included, when the browser cancels.
        job.connector->setCancelFlag(&cancelFlag);
        // An unknown mode sets only the error text and posts no Queue record.
        if (job.mode == ActiveThreadContext::UPLOAD)
            runUpload(result);
        else if (job.mode == ActiveThreadContext::DOWNLOAD)
            job.isFolder ? runFolderDownload(result) : runFileDownload(result);
        else
            result.error = "Unknown Mode";
        // Reached after every branch, so result.result is true for failures reported inside the
        // run methods as well.
        result.result = true;
    } catch (const std::exception& exc) {
        // Attempted all the same: a job that fails this way must not stop the pool from starting
        // the next one.
        log().error("BROWSER: Caught Unhandled Exception " + job.localPath + " FAILED: " + exc.what());
        result.result = true;
        result.error = exc.what();
        // Reporting is wrapped again, so an exception while posting the failure cannot escape
        // simulImpl.
        try {
            if (job.mode == ActiveThreadContext::DOWNLOAD)
                downloadFailed(result);
            else
                uploadFailed(result);
        } catch (...) {
        }
    } catch (...) {
        // A non-standard exception is only logged; no Queue record is posted for it.
        log().error("BROWSER: Caught Unhandled Exception " + job.localPath + " FAILED");
        result.result = true;
        result.error = "Unknown Mode";
    }
    return result;
}

void BrowserTransferJobs::runUpload(ActiveThreadContext& result)
{
    const std::string name = BrowserPaths::lastComponent(result.localPath);
    const EntryKind kind = entryKindOf(result.localPath);
    struct stat target {};
    // The second stat follows the link. A link whose target is a regular file is uploaded as a
    // file, while a link to anything else is refused below.
    const bool linkToFile =
        kind == EntryKind::Link && ::stat(result.localPath.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    if (kind == EntryKind::Missing) {
        result.error = "Failed to find file for upload";
        uploadFailed(result);
        logLine("Upload: " + BrowserPaths::join(result.remotePath, name) + " Failed. " + result.error);
        return;
    }
    if (kind == EntryKind::Folder) {
        BrowserFolderTally tally(BrowserFolderTally::Direction::Upload);
        // A folder upload that fails outright clears the error, so the failed row carries no
        // reason and the Log line ends with "Failed. ".
        if (uploadFolder(result, tally)) {
            endFolderJob(result, tally);
        } else {
            result.error.clear();
            uploadFailed(result);
            logLine("Upload: " + BrowserPaths::join(result.remotePath, name) + " Failed. ");
        }
        return;
    }
    if (kind != EntryKind::File && !linkToFile) {
        // A pipe or device would be read for ever; a link to one, or to a folder, is not followed.
        result.error = "Not a regular file or folder";
        uploadFailed(result);
        logLine("Upload: " + BrowserPaths::join(result.remotePath, name) + " Failed. " + result.error);
        return;
    }
    runFileUpload(result);
}

void BrowserTransferJobs::runFileUpload(ActiveThreadContext& result)
{
    const std::string name = BrowserPaths::lastComponent(result.localPath);
    std::string error;
    // The file goes into the remote folder itself; the app name and the piece size are fixed for
    // uploads from the browser.
    const bool ok = sendFile(*result.connector, result.remotePath, result.localPath, "explorer", kFilePieceSize, error);
    if (!ok) {
        log().debug("BROWSER: Upload File to " + result.remotePath + " FAILED");
        result.error = error;
        uploadFailed(result);
        logLine("Upload: " + BrowserPaths::join(result.remotePath, name) + " Failed. " + error);
        return;
    }
    result.error.clear();
    uploadOK(result);
    // The OK line names the server folder, not the file's own server path.
    logLine("Upload: " + result.remotePath + " OK");
}

void BrowserTransferJobs::runFileDownload(ActiveThreadContext& result)
{
    std::string error;
    // A cancel request is checked before writeFile is called, so no transfer starts once the
    // request is set.
    if (cancelled()) {
        error = "Canceled by user";
    } else if (BrowserDownloadTarget::writeFile(*result.connector, result.remotePath, result.name, result.localPath,
                                                // A reply without a length that breaks off would
                                                // pass for the whole file without the listed size.
                                                result.record.size, "explorer", result.record.modified,
                                                error)) {
        log().debug("BROWSER: Download Remote File to " + result.localPath + " OK");
        result.error.clear();
        downloadOK(result);
        logLine("Download: " + result.remotePath + " OK");
        return;
    }
    // This one error text is also written to the logger as an error; all errors go to the Log line
    // and the row.
    if (error == "Failed Moving Part file")
        log().error("BROWSER: Moving Download Part File to " + result.localPath + " FAILED");
    result.error = error;
    downloadFailed(result);
    logLine("Download: " + result.remotePath + " Failed. " + error);
}

void BrowserTransferJobs::missItem(BrowserFolderTally& tally, bool rowPosted, const std::string& name,
                                   const std::string& path, const std::string& reason)
{
    // rowPosted chooses between updating the item's existing row and adding a new one, and
    // tally.miss gives the status text that the row shows.
    queue(rowPosted ? CBQueueData::SET_STATUS : CBQueueData::ADD, name, path, tally.miss(reason));
}

void BrowserTransferJobs::endFolderJob(ActiveThreadContext& result, const BrowserFolderTally& tally)
{
    const bool download = result.mode == ActiveThreadContext::DOWNLOAD;
    const std::string word = download ? "Download: " : "Upload: ";
    // Finished only when the tally reports complete; any miss or stop leads to the failed branch
    // below.
    if (tally.complete()) {
        result.error.clear();
        download ? downloadOK(result) : uploadOK(result);
        logLine(word + result.remotePath + " OK");
        return;
    }
    result.error = tally.folderStatus();
    std::string name = result.name;
    std::string path = result.remotePath;
    // For uploads the folder's row path is rebuilt the same way as in firstQueueRow, so SET_STATUS
    // finds the row.
    if (!download) {
        name = BrowserPaths::lastComponent(result.localPath);
        path = BrowserPaths::join(result.remotePath, name);
        // What did go up shows in the listed folder all the same.
        sink->postThreadEvent(0, std::string());
    }
    queue(CBQueueData::SET_STATUS, name, path, tally.folderStatus());
    logLine(word + path + " " + tally.outcome());
}

void BrowserTransferJobs::uploadOK(ActiveThreadContext& job)
{
    const std::string name = BrowserPaths::lastComponent(job.localPath);
    // The empty thread event is posted before the row update, as endFolderJob does for partial
    // uploads, so the listed folder shows what arrived.
    sink->postThreadEvent(0, std::string());
    queue(1, name, BrowserPaths::join(job.remotePath, name), "Finished Upload");
}

void BrowserTransferJobs::uploadFailed(ActiveThreadContext& job)
{
    const std::string name = BrowserPaths::lastComponent(job.localPath);
    // The name and the path are derived as in firstQueueRow, so this record matches the waiting
    // row.
    queue(2, name, BrowserPaths::join(job.remotePath, name), "Failed Upload");
}

void BrowserTransferJobs::downloadOK(ActiveThreadContext& job)
{
    // Download rows are keyed by the job's server path, the same one firstQueueRow used.
    queue(1, job.name, job.remotePath, "Finished Download");
}

void BrowserTransferJobs::downloadFailed(ActiveThreadContext& job)
{
    queue(2, job.name, job.remotePath, "Failed Download");
}

} // namespace Ombrix::Sync
