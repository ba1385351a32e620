// The downloads of the browser's transfer jobs: a whole server folder, confined to the folder the
// user chose.

#include "BrowserTransferJobs.h"

#include "BrowserDownloadTarget.h"
#include "BrowserPaths.h"

#include <EntryKind.h>
#include <TraceLog.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Logger.h>

#include <exception>
#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

std::string folderOf(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

} // namespace

void BrowserTransferJobs::runFolderDownload(ActiveThreadContext& result)
{
    std::vector<RecordList> listings;
    getRemoteFileList(result, listings, result.remotePath);
    downloadRemoteFiles(listings, result);
    result.error.clear();
    downloadOK(result);
    logLine("Download: " + result.remotePath + " OK");
}

void BrowserTransferJobs::getRemoteFileList(const ActiveThreadContext& job, std::vector<RecordList>& listings,
                                            const std::string& serverFolder)
{
    if (cancelled())
        return;
    logLine("Getting Remote File List for " + serverFolder);
    RecordList entries;
    RecordList meta;
    std::string error;
    if (!job.connector->getFileList(serverFolder, entries, meta, error, 0, true)) {
        logLine("Get Remote File List Failed");
        return;
    }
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
        if (!item || !child || !target.relativePathFor(path, name, relative, why)) {
            if (why.empty())
                why = "not an item of " + serverFolder;
            log().error("BROWSER: Refusing server entry " + path + " (" + name + "): " + why);
            logLine("Refused unsafe server entry " + path);
            continue;
        }
        accepted.push_back(item);
    }
    listings.push_back(accepted);
    for (const auto& item : accepted) {
        if (recordValue(item, "type") == "dir")
            getRemoteFileList(job, listings, recordValue(item, "path"));
    }
}

void BrowserTransferJobs::downloadRemoteFiles(std::vector<RecordList>& listings, const ActiveThreadContext& job)
{
    std::string why;
    const BrowserDownloadTarget target(job.remotePath, job.localPath);
    if (!target.makeFolders(std::string(), why)) {
        log().error("BROWSER: Failed creating directory " + job.localPath + ": " + why);
        logLine("Failed Creating Local Directory");
        return;
    }
    for (auto& listing : listings) {
        for (auto& item : listing) {
            if (cancelled())
                return;
            if (recordValue(item, "type") == "dir")
                processRemoteFolder(item, job);
            else
                processRemoteFile(item, job);
        }
    }
}

void BrowserTransferJobs::processRemoteFolder(RecordMap& item, const ActiveThreadContext& job)
{
    try {
        const BrowserDownloadTarget target(job.remotePath, job.localPath);
        std::string relative;
        std::string why;
        if (!target.relativePathFor(recordValue(item, "path"), recordValue(item, "name"), relative, why) ||
            !target.makeFolders(relative, why)) {
            log().error("BROWSER: Failed creating directory " + recordValue(item, "path") + ": " + why);
            logLine("Failed Creating Local Directory");
        }
    } catch (const std::exception&) {
    }
}

void BrowserTransferJobs::processRemoteFile(RecordMap& item, const ActiveThreadContext& job)
{
    const std::string path = recordValue(item, "path");
    const std::string name = recordValue(item, "name");
    std::string local;
    bool rowPosted = false;
    try {
        const BrowserDownloadTarget target(job.remotePath, job.localPath);
        std::string relative;
        std::string why;
        if (!target.relativePathFor(path, name, relative, why) || !target.makeFolders(folderOf(relative), why) ||
            !target.localPathFor(path, name, local, why)) {
            log().error("BROWSER: Failed creating directory " + job.localPath + " for " + path + ": " + why);
            return;
        }
        const std::int64_t expected = listedSize(item);
        struct stat info {};
        if (entryKindOf(local, &info) == EntryKind::File && expected >= 0 && info.st_size == expected) {
            log().error("BROWSER: Skipping Downloading Remote File to " + local);
            logLine("Skipping Remote File");
            return;
        }
        queue(0, name, path, "Starting Download");
        rowPosted = true;
        std::string error;
        if (!BrowserDownloadTarget::writeFile(*job.connector, path, name, local, expected, "Didar Edaz",
                                              listedTime(item), error)) {
            log().error("BROWSER: Download Remote File to " + local + " FAILED: " + error);
            logLine("Download file FAILED: " + error);
            queue(2, name, path, "Failed Download");
            return;
        }
        OMBRIX_TRACE(log(), "BROWSER: Download file " + name + " ok");
        queue(1, name, path, "Finished Download");
        logLine("Download file " + name + " ok");
    } catch (const std::exception&) {
        log().error("BROWSER: Unhandled Exception Processing " + local);
        logLine("Unhandled Exception Processing...");
        if (rowPosted)
            queue(2, name, path, "Failed Download");
    }
}

} // namespace Ombrix::Sync
