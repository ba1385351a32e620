// The downloads of the browser's transfer jobs: a whole server folder, confined to the folder the
// user chose. Every item the job cannot bring is counted and gets a failed row of its own, so the
// folder's row never says finished over a folder that lacks a part.

#include "BrowserTransferJobs.h"

#include "BrowserDownloadTarget.h"
#include "BrowserFolderTally.h"
#include "BrowserPaths.h"

#include <EntryKind.h>
#include <TraceLog.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

#include <exception>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

// All browser messages share the logger named "BROWSER".
Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

// Gives the folder part of a relative path: "a/b/c.txt" gives "a/b", and "c.txt" gives "" (the top
// of the target).
std::string folderOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// These texts serve both as reasons in the tally and as Log lines.
const char* const kCanceled = "Canceled by user";
const char* const kNoLocalFolder = "Failed Creating Local Directory";

} // namespace

// The whole tree is listed first and downloaded afterwards; a stop during listing means nothing is
// downloaded.
void BrowserTransferJobs::runFolderDownload(ActiveThreadContext& result)
{
    BrowserFolderTally tally(BrowserFolderTally::Direction::Download);
    std::vector<RecordList> listings;
    getRemoteFileList(result, listings, result.remotePath, tally);
    if (!tally.stopped())
        downloadRemoteFiles(listings, result, tally);
    // A stop that came during the last transfer is seen only here.
    if (cancelled() && !tally.complete())
        tally.stop(kCanceled);
    // endFolderJob decides from the tally whether the folder's row says finished or failed.
    endFolderJob(result, tally);
}

void BrowserTransferJobs::getRemoteFileList(const ActiveThreadContext& job, std::vector<RecordList>& listings,
                                            const std::string& serverFolder, BrowserFolderTally& tally)
{
    // A folder left unlisted is missed with all it holds: the folder's own row says so, or, for
    // the top folder, the job's.
    auto missFolder = [&](const std::string& reason) {
        // A failure on the top folder stops the whole job; a failure on a subfolder is counted as
        // one missed item with its own row.
        if (serverFolder == job.remotePath)
            tally.stop(reason);
        else
            missItem(tally, false, BrowserPaths::lastComponent(serverFolder), serverFolder, reason);
    };
    // Checked before each listing, so a cancel stops the recursion at the next folder.
    if (cancelled()) {
        missFolder(kCanceled);
        return;
    }
    logLine("Getting Remote File List for " + serverFolder);
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!job.connector->getFileList(serverFolder, entries, meta, error, 0, true)) {
        log().error("BROWSER: Get Remote File List for " + serverFolder + " FAILED: " + error);
        logLine("Get Remote File List Failed");
        // A listing that failed while a cancel was pending is reported as cancelled, not as a
        // listing error.
        missFolder(cancelled() ? kCanceled : "Get Remote File List Failed");
        return;
    }
    // The target is rooted at the job's top folder, not at the folder being listed, so every
    // relative path is measured from the top.
    const BrowserDownloadTarget target(job.remotePath, job.localPath);
    RecordList accepted;
    for (const auto& item : entries) {
        const std::string path = recordValue(item, "path");
        const std::string name = recordValue(item, "name");
        std::string relative;
        std::string why;
        // Each entry must be a direct child of the folder that was listed, under its own plain
        // name: anything else would write outside the target or list the same folder for ever.
        const bool child = path == BrowserPaths::join(serverFolder, name);
        // When listing "/team/docs", the entry named "x" with path "/team/docs/x" passes this
        // test, while a path of "/team/other/x" or a name of "a/x" fails it.
        if (!item || !child || !target.relativePathFor(path, name, relative, why)) {
            // why is empty when the failure came from the checks before relativePathFor, so a
            // generic reason is given.
            if (why.empty())
                why = "not an item of " + serverFolder;
            log().error("BROWSER: Refusing server entry " + path + " (" + name + "): " + why);
            logLine("Refused unsafe server entry " + path);
            // Listed, so the folder holds it, and the copy lacks it.
            missItem(tally, false, name, path, "Refused unsafe server entry");
            continue;
        }
        accepted.push_back(item);
    }
    // Each listing is stored before its subfolders are listed. A folder's own record therefore
    // comes before the listing of its contents, and downloadRemoteFiles makes the folder before it
    // writes the files inside it.
    listings.push_back(accepted);
    for (const auto& item : accepted) {
        if (recordValue(item, "type") == "dir")
            getRemoteFileList(job, listings, recordValue(item, "path"), tally);
    }
}

void BrowserTransferJobs::downloadRemoteFiles(std::vector<RecordList>& listings, const ActiveThreadContext& job,
                                              BrowserFolderTally& tally)
{
    std::string why;
    const BrowserDownloadTarget target(job.remotePath, job.localPath);
    // An empty relative path makes the top local folder; without it, nothing can be written, and
    // the whole job stops.
    if (!target.makeFolders(std::string(), why)) {
        log().error("BROWSER: Failed creating directory " + job.localPath + ": " + why);
        logLine(kNoLocalFolder);
        tally.stop(kNoLocalFolder);
        return;
    }
    for (auto& listing : listings) {
        for (auto& item : listing) {
            // After a cancel, each remaining item is still visited, so that it is counted and gets
            // a failed row of its own.
            if (cancelled()) {
                tally.stop(kCanceled);
                missItem(tally, false, recordValue(item, "name"), recordValue(item, "path"), kCanceled);
                continue;
            }
            if (recordValue(item, "type") == "dir")
                processRemoteFolder(item, job, tally);
            else
                processRemoteFile(item, job, tally);
        }
    }
}

void BrowserTransferJobs::processRemoteFolder(RecordMap& item, const ActiveThreadContext& job,
                                              BrowserFolderTally& tally)
{
    const std::string path = recordValue(item, "path");
    const std::string name = recordValue(item, "name");
    try {
        const BrowserDownloadTarget target(job.remotePath, job.localPath);
        std::string relative;
        std::string why;
        // A folder that cannot be mapped or created is missed on its own, and the items in it are
        // still tried.
        if (!target.relativePathFor(path, name, relative, why) || !target.makeFolders(relative, why)) {
            log().error("BROWSER: Failed creating directory " + path + ": " + why);
            logLine(kNoLocalFolder);
            missItem(tally, false, name, path, kNoLocalFolder);
        }
    } catch (const std::exception& exc) {
        log().error("BROWSER: Unhandled Exception Processing " + path + ": " + exc.what());
        missItem(tally, false, name, path, "Unhandled Exception");
    }
}

void BrowserTransferJobs::processRemoteFile(RecordMap& item, const ActiveThreadContext& job,
                                            BrowserFolderTally& tally)
{
    const std::string path = recordValue(item, "path");
    const std::string name = recordValue(item, "name");
    std::string local;
    bool rowPosted = false;
    try {
        const BrowserDownloadTarget target(job.remotePath, job.localPath);
        std::string relative;
        std::string why;
        // The file's parent folders are made from folderOf(relative) before localPathFor gives the
        // full local path.
        if (!target.relativePathFor(path, name, relative, why) || !target.makeFolders(folderOf(relative), why) ||
            !target.localPathFor(path, name, local, why)) {
            log().error("BROWSER: Failed creating directory " + job.localPath + " for " + path + ": " + why);
            logLine(kNoLocalFolder);
            missItem(tally, false, name, path, kNoLocalFolder);
            return;
        }
        const std::int64_t expected = listedSize(item);
        struct stat info {};
        // The download is skipped when a regular file of exactly the listed size already exists
        // locally. A listed size of -1 never matches, and a skipped file gets no row and no miss.
        if (entryKindOf(local, &info) == EntryKind::File && expected >= 0 && info.st_size == expected) {
            log().error("BROWSER: Skipping Downloading Remote File to " + local);
            logLine("Skipping Remote File");
            return;
        }
        // From here on the file has a row, so a later miss updates that row instead of adding a
        // second one.
        queue(0, name, path, "Starting Download");
        rowPosted = true;
        std::string error;
        // The listed size and time are passed along, so a transfer that breaks off short can be
        // detected and the file gets the server's time.
        if (!BrowserDownloadTarget::writeFile(*job.connector, path, name, local, expected, "Didar Edaz",
                                              listedTime(item), error)) {
            log().error("BROWSER: Download Remote File to " + local + " FAILED: " + error);
            logLine("Download file FAILED: " + error);
            // When a cancel request is pending, its text replaces the transfer's own error.
            missItem(tally, true, name, path, cancelled() ? std::string(kCanceled) : error);
            return;
        }
        OMBRIX_TRACE(log(), "BROWSER: Download file " + name + " ok");
        queue(1, name, path, "Finished Download");
        logLine("Download file " + name + " ok");
    } catch (const std::exception&) {
        // rowPosted tells missItem whether the failure goes into the file's existing row.
        log().error("BROWSER: Unhandled Exception Processing " + local);
        logLine("Unhandled Exception Processing...");
        missItem(tally, rowPosted, name, path, "Unhandled Exception");
    }
}

} // namespace Ombrix::Sync
