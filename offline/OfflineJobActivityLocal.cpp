/*
 * Finds new and changed items under the job's local folder and sends them to the server, recording
 * each result in the offline database. loadChangedList walks the folder tree with an explicit
 * stack, filters names, compares each item with its database row and fills uploadList. uploadFiles
 * runs that scan, sorts the list, creates folders itself and hands each file to a worker pool.
 * Before queueing a file it stores a Transfer under the file's disk path with rememberTransfer.
 * uploadOK and uploadFailed take that Transfer back by the same path when the worker finishes, so
 * the Transfer must be stored before the job is queued. createFolderRecursive builds a missing
 * server path one piece at a time for backups.
 */
#include "OfflineJobActivity.h"

#include "FOOfflinePaths.h"
#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <FSSimulWorker.h>
#include <NameNormalizer.h>
#include <UiEventSink.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>

#include <algorithm>
#include <set>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

using OfflineJobNames::jobLog;
using OfflineJobNames::kLinkSkipped;
using OfflineJobNames::kUnreadable;
using OfflineJobNames::kWho;
using OfflineJobNames::syncLog;

// Passed as the source in addActivity for skips decided from the disk, where results from the
// server side use kWho instead.
const std::string kLocal = "Local File";

// A name holding any listed character, including either slash, a colon or a line break, is dropped
// by the scan without a log line or an activity.
bool hasForbiddenCharacter(const std::string& name)
{
    return name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

// Lower-cased text after the last dot. For example "Report.PDF" gives "pdf", "a.tar.gz" gives
// "gz", and both "README" and "name." give an empty string.
std::string extensionOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : Poco::toLower(name.substr(dot + 1));
}

// Throws a Poco exception (a std::exception) when the file cannot be examined; the scan's per-item
// catch reports the item as unreadable.
Poco::Int64 fileTime(const std::string& path)
{
    return Poco::File(path).getLastModified().utcTime();
}

} // namespace

// byParent maps each recorded parent key to its child names as stored. A stored name whose NFC
// form equals the scanned name is the same item under another normalization, so it is not added as
// new. A parent with no recorded children gives an empty range and false.
bool OfflineJobActivity::checkIfUTF8PathExists(std::multimap<std::string, std::string>& byParent,
                                               const std::string& parent, const std::string& name)
{
    auto range = byParent.equal_range(parent);
    for (auto it = range.first; it != range.second; ++it) {
        if (NameNormalizer::toNFCOrSame(it->second) == name) {
            jobLog().trace("Skipping adding new file because of a UTF-8 normalization conflict with existing entry " +
                           parent + "/" + name);
            return true;
        }
    }
    return false;
}

// Refreshes time text, size and, with checkCRC, the CRC. If Poco throws after fileMod is set, the
// fields already written keep their new values. A failed or cancelled CRC leaves the old fileCRC
// in place.
void OfflineJobActivity::updateObjectProps(const std::string& diskPath, FOOfflineEntry& entry)
{
    try {
        Poco::File file(diskPath);
        entry.fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(file.getLastModified().utcTime());
        entry.size = static_cast<Poco::Int64>(file.getSize());
        if (checkCRC) {
            std::string crc;
            if (Ombrix::Util::getFileCRC(diskPath, crc, 0, entry.size, &cancelFlag))
                entry.fileCRC = crc;
        }
    } catch (const Poco::Exception& exc) {
        jobLog().error("updateObjectProps " + diskPath + " " + exc.displayText());
    }
}

void OfflineJobActivity::loadChangedList(const std::string& root)
{
    if (stopped())
        return;
    uiPostEvent(CREATE_PROGRESS_DIALOG, progressPrefix + "Checking for Changes", 100);
    FOOfflineDB::EntryMap recorded;
    FOOfflineDB::ChildNames byParent;
    // recorded is looked up by full key path, and byParent by parent key, in the checks below.
    offlineDB->getFOCachedFullPathList(recorded, byParent);

    std::unique_ptr<Poco::RegularExpression> skip;
    // A pattern Poco rejects is logged, and the scan then runs with no regex filter rather than
    // stopping.
    if (!skipRegex.empty()) {
        try {
            skip = std::make_unique<Poco::RegularExpression>(skipRegex, Poco::RegularExpression::RE_CASELESS);
        } catch (const Poco::Exception& exc) {
            jobLog().error("FCA: bad skip pattern " + skipRegex + " " + exc.displayText());
        }
    }
    // Exclusions are normalized the same way as scanned names, so they compare equal with keys
    // built from NFC names.
    std::set<std::string> excluded;
    for (const auto& path : excludePaths)
        excluded.insert(NameNormalizer::toNFCOrSame(path));

    // Each folder by its key (the job's folder, then names in normal form C: what the database
    // and the server see) and by its path on disk (what every file access uses).
    struct Folder {
        std::string key;
        std::string disk;
    };
    // Without the trailing slash, joining with "/" gives a single separator at the top level too.
    const std::string top = FORemoveEndingSlash(root);
    // Depth-first: the folder pushed last is listed next, so the visiting order depends on the
    // listing order.
    std::vector<Folder> stack{{top, top}};
    long processed = 0;
    while (!stack.empty()) {
        if (stopped()) {
            uiPostEvent(CLOSE_PROGRESS_DIALOG, "", 0);
            return;
        }
        // Copied, because pop_back would end the lifetime of a reference into the vector.
        const Folder folder = stack.back();
        stack.pop_back();
        if (++processed % 100 == 0)
            jobLog().trace("... FO Change Detection. Processed: " + std::to_string(processed) + " Added: " +
                           std::to_string(uploadList.size()) + " folders, entering " + folder.key + "  done");
        uiPostEvent(PULSE_PROGRESS_DIALOG, FOTrimName(folder.key, 80), 0);

        std::vector<std::string> diskNames;
        std::vector<std::string> names;
        try {
            tree->list(folder.disk, diskNames);
        } catch (const std::exception& exc) {
            // Nothing below it is sent, and nothing below it counts as deleted: the user hears of it.
            jobLog().error("Error listing children for Path : " + folder.disk + " " + exc.what());
            reportItem(FSActivity::ERROR, kUnreadable, folder.key);
            continue;
        }
        // names[n] is the composed form of diskNames[n]. The two vectors stay parallel by index.
        for (const auto& diskName : diskNames)
            names.push_back(NameNormalizer::toNFCOrSame(diskName));

        for (std::size_t n = 0; n < diskNames.size(); ++n) {
            if (stopped()) {
                uiPostEvent(CLOSE_PROGRESS_DIALOG, "", 0);
                return;
            }
            const std::string& name = names[n];
            const std::string path = folder.key + "/" + name;
            const std::string diskPath = folder.disk + "/" + diskNames[n];
            try {
                std::error_code ec;
                // symlink_status does not follow a link, so a link is seen as a symlink and never
                // as its target. Its error is only acted on after the name filters, so a filtered
                // name that cannot be examined is skipped without an error.
                const fs::file_status status = fs::symlink_status(diskPath, ec);
                const bool isDir = status.type() == fs::file_type::directory;

                // The empty check must come first, because later tests read name[0].
                if (name.empty() || name[0] == '~' || hasForbiddenCharacter(name))
                    continue;
                // disableDotDot is compared with the text "1"; any other value lets names holding
                // ".." through.
                if (disableDotDot == "1" && name.find("..") != std::string::npos) {
                    jobLog().trace("FCA: Ignore with Bad Chars : " + path);
                    addActivity(FSActivity::SKIP, "Skipping file/folder with invalid characters", path, kLocal);
                    continue;
                }
                // Names with leading or trailing whitespace fail the trim comparison and are
                // skipped with an activity.
                if (name == ".cache" || name.find("Conflict_") != std::string::npos ||
                    Ombrix::Util::trim(name) != name) {
                    jobLog().trace("FCA: Ignore with Bad Chars : " + path);
                    addActivity(FSActivity::SKIP, "Skipping file/folder with bad characters", path, kLocal);
                    continue;
                }
                Poco::RegularExpression::Match found;
                // Matched against the name alone, not the path, ignoring case.
                if (skip && skip->match(name, 0, found) > 0) {
                    jobLog().trace("FCA: Skipping Matched SKIP Regex: " + path);
                    continue;
                }
                // Matched against the full key path. Because of the continue, an excluded folder
                // is never pushed, so nothing below it is scanned.
                if (excluded.count(path)) {
                    jobLog().trace("FCA: Skipping Excluded Path: " + path);
                    continue;
                }
                // Dot names are dropped silently here, after the regex and exclusion tests, so
                // they are never reported.
                if (name[0] == '.')
                    continue;
                if (status.type() == fs::file_type::symlink) {
                    reportItem(FSActivity::SKIP, kLinkSkipped, path);
                    continue;
                }
                if (ec || status.type() == fs::file_type::none || status.type() == fs::file_type::unknown) {
                    jobLog().error("FCA: cannot examine " + diskPath + " " + ec.message());
                    reportItem(FSActivity::ERROR, kUnreadable, path);
                    continue;
                }
                if (!isDir) {
                    const std::string extension = extensionOf(name);
                    // The dot test stops a dotless name, whose extension is empty, from matching
                    // an empty entry in bannedExtensions.
                    if (name.find('.') != std::string::npos &&
                        std::find(bannedExtensions.begin(), bannedExtensions.end(), extension) !=
                            bannedExtensions.end()) {
                        jobLog().trace("FCA: Ignore File with banned extension: " + path);
                        addActivity(FSActivity::SKIP, "Skipping Banned Extension " + uploadRestrictions, path, kLocal);
                        continue;
                    }
                    // Files ending in ".part" are skipped without an activity.
                    if (extension == "part") {
                        jobLog().trace("FCA: Ignore File with extension: " + path);
                        continue;
                    }
                    if (status.type() != fs::file_type::regular) {
                        // A pipe, socket or device has no content to send, and reading a pipe
                        // would hold a transfer thread for ever.
                        jobLog().trace("FCA: Ignore special file: " + path);
                        continue;
                    }
                }

                // With no row the item is new. A row is compared only when both disk and database
                // say it is a file. A recorded folder is never queued again but is still descended
                // into.
                auto row = recorded.find(path);
                if (row == recorded.end()) {
                    if (checkIfUTF8PathExists(byParent, folder.key, name))
                        continue;
                    // fs::file_size throws on failure; the per-item catch then reports the item.
                    const Poco::Int64 size = isDir ? 0 : static_cast<Poco::Int64>(fs::file_size(diskPath));
                    const Poco::Int64 modified = fileTime(diskPath);
                    // Type 0 marks a folder and 1 a file, the same codes tested on recorded rows
                    // and in uploadFiles.
                    auto entry = std::make_shared<FOOfflineEntry>(path, isDir ? 0 : 1, name, folder.key, size,
                                                                  modified, job.localLinkPath, "", "");
                    entry->fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(modified);
                    if (checkCRC && !isDir) {
                        std::string crc;
                        if (Ombrix::Util::getFileCRC(diskPath, crc, 0, size, &cancelFlag))
                            entry->fileCRC = crc;
                    }
                    jobLog().trace("Adding New Entry to Upload List : " + path);
                    uploadList.push_back(entry);
                } else if (!isDir && row->second->type == 1) {
                    FOOfflineEntryPtr entry = row->second;
                    Poco::Int64 size = static_cast<Poco::Int64>(fs::file_size(diskPath));
                    Poco::Int64 modified = fileTime(diskPath);
                    const std::string modText = AttributeManager::getUTCTimeStrFromUTCTimestamp(modified);
                    // Changed when the size differs or sameFileCRC does not vouch for the content.
                    bool changed = size != entry->size ||
                                   !AttributeManager::sameFileCRC(settings, entry->fileCRC, entry->fileMod, diskPath,
                                                                  size, modified);
                    // Without "checkmodtime" a same-size edit still shows in the file's time.
                    if (!changed && !checkModTime) {
                        // Recorded time text is preferred. Without it, the two times are compared
                        // in whole epoch seconds, so a difference of less than a second counts as
                        // unchanged.
                        if (!entry->fileMod.empty())
                            changed = modText != entry->fileMod;
                        else if (entry->modified != 0)
                            changed = AttributeManager::getUTCTimestamp(modified).epochTime() !=
                                      AttributeManager::getUTCTimestamp(entry->modified).epochTime();
                    }
                    if (changed) {
                        // When FOHasConflictCopy finds a match among the folder's names, the file
                        // is left alone for this run.
                        if (FOHasConflictCopy(names, name)) {
                            jobLog().trace("Ignoring file because conflict file exists : " + path);
                        } else {
                            jobLog().trace("Adding Updated File to Upload List : " + path + " Current Size: " +
                                           std::to_string(size) + " DB Size: " + std::to_string(entry->size));
                            // entry is the same object the recorded map holds, so this updates the
                            // in-memory row before it is queued.
                            entry->size = size;
                            entry->modified = modified;
                            entry->fileMod = modText;
                            if (checkCRC) {
                                std::string crc;
                                if (Ombrix::Util::getFileCRC(diskPath, crc, 0, size, &cancelFlag))
                                    entry->fileCRC = crc;
                            }
                            uploadList.push_back(entry);
                        }
                    }
                }
                // Carrying the disk path separately lets a folder whose on-disk name is not in NFC
                // still be listed.
                if (isDir && job.recurse)
                    stack.push_back({path, diskPath});
            } catch (const std::exception& exc) {
                jobLog().error(std::string("FCA: exception processing : ") + diskPath + " " + exc.what());
                reportItem(FSActivity::ERROR, kUnreadable, path);
            } catch (...) {
                jobLog().error("FCA: unknown exception processing : " + diskPath);
                reportItem(FSActivity::ERROR, kUnreadable, path);
            }
        }
    }
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "", 0);
}

// For "/a/b/c" it checks "/a", "/a/b" and "/a/b/c" in turn. A missing piece is created by name
// inside the previous path, for example "b" in "/a". The first piece is only checked, never
// created. A path with no pieces returns true, and on failure the reason is left in failure.
bool OfflineJobActivity::createFolderRecursive(const std::string& serverPath, std::string& failure)
{
    Poco::StringTokenizer pieces(serverPath, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    std::string path;
    std::string previous;
    bool first = true;
    for (const auto& piece : pieces) {
        previous = path;
        path += "/" + piece;
        syncLog().trace("Checking Remote Path Exists: " + path + " OK");
        if (connector->remoteFileExists(path)) {
            syncLog().trace("Remote Path " + path + " OK");
        } else if (!first) {
            if (!connector->createRemoteFolder(piece, previous)) {
                syncLog().error("Creating Remote Path " + path + " failed, bailing");
                failure = "Failed to Create Remote Path " + path;
                return false;
            }
            syncLog().trace("Creating Remote Path " + path + " OK");
        }
        first = false;
    }
    return true;
}

void OfflineJobActivity::uploadFiles()
{
    // The scan fills uploadList; nothing is queued if it was stopped or found nothing.
    loadChangedList(job.localLinkPath);
    if (stopped() || uploadList.empty())
        return;
    jobLog().trace(" -------- SORTING LIST ----------");
    std::sort(uploadList.begin(), uploadList.end(), sortNFDirsByShallowFirst<FOOfflineEntryPtr>);
    const int total = static_cast<int>(uploadList.size());
    uiPostEvent(CREATE_PROGRESS_DIALOG, progressPrefix + "Upload Changes", total);
    // The pool holds between one and min(maxThreads, total) threads: maxThreads 8 with 3 items
    // gives 3, and maxThreads 0 gives 1.
    std::unique_ptr<FSSimulWorker> pool = makePool(std::max(1, std::min(maxThreads, total)));

    // A stop or break here only ends queueing; jobs already queued still finish at waitForAllJobs.
    for (int i = 0; i < total && !stopped(); ++i) {
        FOOfflineEntryPtr entry = uploadList[static_cast<std::size_t>(i)];
        uiPostEvent(UPDATE_PROGRESS_DIALOG,
                    "Upload: (" + std::to_string(i) + "/" + std::to_string(total) + ") " + FOTrimName(entry->name, 80),
                    i);
        const std::string remoteParent = FOTranslateToRemotePath(entry->parent, job.remotePath, job.localLinkPath);
        // Below a folder whose listing failed, what the listing does not show is unknown, not
        // absent: a two-way job sends and records nothing there (the server's file may be there, or
        // changed) until a run lists it; a backup sends its own versions as it does unlisted.
        const bool listed = scanRemote && !belowUnlisted(remoteParent);
        // With scanRemote off, listed is false but nothing is skipped, and existence is asked of
        // the server directly.
        if (scanRemote && !listed && job.syncType != FOOfflineJobData::BACKUP) {
            jobLog().information("Not uploading below a server folder that could not be listed: " + entry->fullPath);
            continue;
        }
        // Folders are created on this thread, not in the pool. An existing or newly created folder
        // is recorded, while a failed one is not.
        if (entry->type == 0) {
            const std::string remote = FOTranslateToRemotePath(entry->fullPath, job.remotePath, job.localLinkPath);
            const bool exists = listed ? remoteExists(remoteParent, entry->name, -1, -1)
                                       : connector->remoteFileExists(remote);
            if (exists) {
                jobLog().trace("Remote Folder : " + remote + " exists, skipping");
            } else if (!connector->createRemoteFolder(entry->name, remoteParent)) {
                jobLog().error("FS Folder Creation FAILED: " + entry->fullPath);
                addActivity(FSActivity::ERROR, "Failed to Create Remote Folder  " + entry->fullPath, remote, kWho);
                continue; // not recorded: the next run tries again
            }
            writeEntry(*entry);
            continue;
        }

        // The item must still be a plain file, reached without a link: a pipe made in its place
        // would block the transfer, and a link would send what lies outside the job.
        const JobLocalTree::Item item = tree->find(relativeOf(entry->fullPath));
        if (item.kind != JobLocalTree::Kind::File) {
            jobLog().warning("Not uploading, no longer a regular file: " + entry->fullPath);
            continue;
        }
        const bool recorded = offlineDB->getFORecord(entry->fullPath) != nullptr;
        // A listed server file is looked for only when the database has no row; a recorded file
        // skips the pairing.
        const RecordMap serverFile = listed && !recorded ? listedFile(remoteParent, entry->name) : nullptr;
        if (serverFile) {
            if (job.syncType != FOOfflineJobData::BACKUP) {
                // The download phase pairs it (or put the server's version beside it); still
                // unrecorded, it was not settled, and the server's file is never replaced unseen.
                jobLog().information("Not uploading over a server file the job has not paired: " + entry->fullPath);
                continue;
            }
            // Same records without a transfer and Changing waits for the next run. Different and
            // Unknown fall through, so a backup then uploads its own version.
            const Pairing pairing = pairWithServer(serverFile, item.diskPath);
            if (pairing.verdict == Pairing::Verdict::Same) {
                recordPaired(*entry, pairing, serverFile);
                continue;
            }
            if (pairing.verdict == Pairing::Verdict::Changing)
                continue; // the next run compares the edit
            // A backup sends its own version, as it does for a server file of another size.
        } else if (listed && recorded && checkModTime) {
            // A recorded file whose edit the server already holds (same size and time): judged by
            // the file as it is now, not as the scan saw it, and recorded only while it stays so.
            const std::optional<FileLook> before = lookAt(item.diskPath);
            if (before && remoteExists(remoteParent, entry->name, before->size, before->modified)) {
                // Updating a copy keeps the queued entry untouched if the file turns out to have
                // changed.
                FOOfflineEntry found = *entry;
                updateObjectProps(item.diskPath, found);
                // The time from the look replaces the one updateObjectProps read, so the row
                // matches what remoteExists was checked against.
                found.modified = before->modified;
                if (!stillAsLooked(item.diskPath, *before))
                    continue;
                jobLog().trace("Remote File : " + entry->fullPath + " exists, skipping");
                ++foundOnServerCount;
                writeEntry(found);
                continue;
            }
        }
        std::string failure;
        // Only backups create a missing server parent here. A failure stops queueing for every
        // remaining item.
        if (job.syncType == FOOfflineJobData::BACKUP && !connector->remoteFileExists(remoteParent) &&
            !createFolderRecursive(remoteParent, failure)) {
            addActivity(FSActivity::ERROR, failure, remoteParent, kWho);
            const std::string message = "Failed to create remote folder path, stopping Upload: " + remoteParent;
            jobLog().error(message);
            addActivity(FSActivity::ERROR, message, remoteParent, kWho);
            break;
        }
        Transfer transfer;
        transfer.entry = *entry;
        updateObjectProps(item.diskPath, transfer.entry);
        ActiveThreadContext context;
        context.mode = ActiveThreadContext::UPLOAD;
        context.remotePath = remoteParent;
        context.localPath = item.diskPath;
        context.name = entry->name; // the server gets the composed name, whatever the disk holds
        context.chunked = true;
        context.isFolder = false;
        // Stored before addJob so a worker finishing quickly finds it in uploadOK or uploadFailed.
        // When queueing fails, it is taken back at once.
        rememberTransfer(context.localPath, transfer);
        if (!pool->addJob(context)) {
            takeTransfer(context.localPath);
            jobLog().error("Failed to add New Job, stopping Upload");
            addActivity(FSActivity::ERROR, "Failed to add New Job, stopping Upload", entry->fullPath, kWho);
            break;
        }
    }
    // Blocks until every queued job has reported; the pool is released afterwards.
    if (!pool->waitForAllJobs())
        jobLog().error("Jobs Failed at end of SimulUpload Worker");
    pool.reset();
    uiPostEvent(CLOSE_PROGRESS_DIALOG, "Completed", 0);
}

void OfflineJobActivity::uploadOK(ActiveThreadContext& job)
{
    // The Transfer is removed whichever way this ends. An empty fullPath writes nothing to the
    // database but still counts as an upload and an activity.
    Transfer transfer = takeTransfer(job.localPath);
    ++uploadCount;
    if (!transfer.entry.fullPath.empty())
        writeEntry(transfer.entry);
    addActivity(FSActivity::UPLOAD, transfer.entry.name, transfer.entry.fullPath, kWho);
    syncLog().trace("FS Upload OK: " + transfer.entry.fullPath + " Size: " + std::to_string(transfer.entry.size));
}

void OfflineJobActivity::uploadFailed(ActiveThreadContext& job)
{
    // Removes the Transfer without writing it, so the database keeps whatever row it had for the
    // file. The failure is shown as a notification and also logged as an activity.
    Transfer transfer = takeTransfer(job.localPath);
    syncLog().error("FS Upload FAILED: " + job.error + " " + job.remotePath);
    const std::string message =
        "Failed to Upload File  " + job.remotePath + "/" + transfer.entry.name + " " + job.error;
    uiPostEvent(SHOW_NOTIFICATION, message, 0);
    addActivity(FSActivity::ERROR, message, job.remotePath + "/" + transfer.entry.name, kWho);
}

} // namespace Ombrix::Sync
