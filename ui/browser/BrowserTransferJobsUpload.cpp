// The folder upload of the browser's transfer jobs. Every item the job cannot send is counted and
// gets a failed row of its own, so the folder's row never says finished over a part left behind.

#include "BrowserTransferJobs.h"

#include "BrowserFolderTally.h"
#include "BrowserPaths.h"

#include <TraceLog.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

#include <exception>

namespace Ombrix::Sync {

namespace {

// The piece size handed to sendFile for every file of a folder upload: 20 * 1048576 = 20,971,520
// bytes.
constexpr std::int64_t kFolderPieceSize = 20 * 1048576;
// The reason given both to tally.stop and to each row missed because of a cancel.
const char* const kCanceled = "Canceled by user";

Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

} // namespace

// Returns false only when nothing was found or the top remote folder could not be created, and
// both cases return before any row is recorded. Otherwise it returns true even when items were
// missed or cancelled; those outcomes are kept in tally.
bool BrowserTransferJobs::uploadFolder(const ActiveThreadContext& job, BrowserFolderTally& tally)
{
    std::vector<fileEntry> found;
    std::vector<std::string> skipped;
    std::vector<std::string> unreadable;
    // Fills three lists at once: entries to send, links or special files to skip, and paths that
    // could not be read.
    loadChangedList(job.localPath, found, skipped, unreadable);
    for (const auto& path : skipped)
        logLine("Upload: skipped link or special file " + path);
    // Returns before the top folder exists, so unreadable paths found alongside get no rows in
    // this case.
    if (found.empty()) {
        log().error("BROWSER: No files found to upload ");
        return false;
    }
    Ombrix::OmbrixConnector& connector = *job.connector;
    // The remote top folder takes the last component of the local path. For example, a localPath
    // ending in "Photos" with remotePath R gives R joined with "Photos".
    const std::string topName = BrowserPaths::lastComponent(job.localPath);
    const std::string top = BrowserPaths::join(job.remotePath, topName);
    // An existing remote folder is reused; it is created only when missing.
    if (!connector.remoteFileExists(top)) {
        if (!connector.createRemoteFolder(topName, job.remotePath)) {
            log().error("BROWSER: FS Folder Creation FAILED: " + top);
            return false;
        }
        logLine("Created Remote Folder " + top);
    }
    for (const auto& path : unreadable) {
        logLine("Upload: " + path + " Failed Could not be read");
        // false is passed because no queue row was posted for this item. In uploadOneFile the same
        // argument is rowPosted.
        missItem(tally, false, BrowserPaths::lastComponent(path), UTranslateToRemotePath(path, top, job.localPath),
                 "Could not be read");
    }
    const std::size_t count = found.size();
    for (std::size_t i = 0; i < count; ++i) {
        const fileEntry& entry = found[i];
        // Checked before each entry. After a cancel the loop continues instead of breaking, so
        // every remaining entry gets its own missed row, and tally.stop is called again for each
        // one.
        if (cancelled()) {
            // What was not sent yet is missed, each with its row.
            tally.stop(kCanceled);
            const std::string folder = UTranslateToRemotePath(entry.parent, top, job.localPath);
            missItem(tally, false, entry.name, BrowserPaths::join(folder, entry.name), kCanceled);
            continue;
        }
        // i is zero-based, so the first entry is traced as (0/count).
        OMBRIX_TRACE(log(), "BROWSER: Processing: (" + std::to_string(i) + "/" + std::to_string(count) + ") " +
                                entry.name);
        // Type 0 entries are created as remote folders; any other type is uploaded as a file.
        if (entry.type == 0)
            createOneFolder(entry, top, job, tally);
        else
            uploadOneFile(entry, top, job, tally);
    }
    // A stop that came during the last piece is seen only here.
    if (cancelled() && !tally.complete())
        tally.stop(kCanceled);
    return true;
}

// A folder already on the server is left alone. A failed creation is recorded as a miss with no
// queue row posted before it.
void BrowserTransferJobs::createOneFolder(const fileEntry& entry, const std::string& top,
                                          const ActiveThreadContext& job, BrowserFolderTally& tally)
{
    const std::string serverPath = UTranslateToRemotePath(entry.fullPath, top, job.localPath);
    if (job.connector->remoteFileExists(serverPath))
        return;
    // The folder is created by name inside the translated parent, so serverPath and this parent
    // must both come from the same top and localPath.
    const std::string parent = UTranslateToRemotePath(entry.parent, top, job.localPath);
    if (job.connector->createRemoteFolder(entry.name, parent)) {
        logLine("Created Remote Folder " + serverPath);
    } else {
        log().error("BROWSER: FS Folder Creation FAILED: " + entry.fullPath);
        logLine("Create Remote Folder: " + serverPath + " Failed ");
        missItem(tally, false, entry.name, serverPath, "Create Remote Folder Failed");
    }
}

void BrowserTransferJobs::uploadOneFile(const fileEntry& entry, const std::string& top, const ActiveThreadContext& job,
                                        BrowserFolderTally& tally)
{
    std::string folder;
    // Tells the catch whether the "Starting Upload" row exists yet. It stays false if the path
    // translation or join throws.
    bool rowPosted = false;
    try {
        // folder is declared outside the try so the catch can still build a path. If the
        // translation itself throws, folder is empty and the row's path is the name joined to "".
        folder = UTranslateToRemotePath(entry.parent, top, job.localPath);
        const std::string path = BrowserPaths::join(folder, entry.name);
        queue(0, entry.name, path, "Starting Upload");
        rowPosted = true;
        std::string error;
        // On failure sendFile leaves its reason in error, which becomes the row's reason. true is
        // passed because the start row was already posted.
        if (!sendFile(*job.connector, folder, entry.fullPath, "cloudbrowser", kFolderPieceSize, error)) {
            log().error("BROWSER: FS Upload FAILED: " + error + " " + entry.fullPath);
            logLine("Upload: " + entry.fullPath + " Failed " + error);
            missItem(tally, true, entry.name, path, error);
            return;
        }
        log().debug("BROWSER: Upload File to " + folder + " OK");
        logLine("Upload: " + BrowserPaths::join(top, entry.name) + " OK");
        queue(1, entry.name, path, "Finished Upload");
    } catch (const std::exception&) {
        log().error("BROWSER: FS Upload FAILED: " + entry.fullPath);
        logLine("Upload: " + entry.fullPath + " Failed ");
        missItem(tally, rowPosted, entry.name, BrowserPaths::join(folder, entry.name), "Unhandled Exception");
    }
}

} // namespace Ombrix::Sync
