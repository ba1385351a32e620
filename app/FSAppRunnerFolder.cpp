/*
 * Moves the sync folder's content to a new location and switches the runner over to it.
 * changeSyncFolder holds the lifecycle lock and stops the runner. It then validates the new path
 * and creates the folder with setupSyncDir. Each top entry of the old folder is copied with
 * copyWithTimeStamps, which walks folders with an explicit stack and hands every other entry to
 * copyEntry. sameTree then checks the result before the settings, the job records and the
 * in-memory path are changed in that order. Every failure goes through one path that logs the
 * reason and restarts the runner with the old folder still in use.
 */
#include "FSAppRunner.h"

#include "FolderData.h"
#include "FSUtil.h"
#include "Util.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <deque>
#include <filesystem>
#include <system_error>

namespace Ombrix::Sync {

namespace fs = std::filesystem;

namespace {

Poco::Logger& rootLog()
{
    return Poco::Logger::root();
}

bool leftOut(const std::string& name)
{
    // Matched exactly and case-sensitively; these names are skipped both when copying and when
    // comparing.
    return name == "desktop.ini" || name == "sync.ico";
}

std::string lastComponent(const std::string& path)
{
    std::string name;
    std::string parent;
    // splitFolder fills both outputs; only the last component is returned.
    Ombrix::Util::splitFolder(path, name, parent);
    return name;
}

// Copies one entry that is not a folder into `targetFolder`: a link as a link, a regular file
// with its modification time; anything else is left out. False when it could not be made.
bool copyEntry(const fs::path& source, const fs::path& targetFolder, const fs::file_status& status)
{
    std::error_code error;
    // The target keeps the source's file name, so "/a/b.txt" copied into "/dst" becomes
    // "/dst/b.txt".
    const fs::path target = targetFolder / source.filename();
    if (fs::is_symlink(status)) {
        const fs::path linked = fs::read_symlink(source, error);
        if (error)
            return false;
        // An entry already at the target name is removed first, because create_symlink fails when
        // the name is taken.
        fs::remove(target, error);
        fs::create_symlink(linked, target, error);
        return !error;
    }
    // Left-out names and entries that are neither files nor links, such as sockets or devices,
    // count as success, so the copy goes on.
    if (!fs::is_regular_file(status) || leftOut(source.filename().string()))
        return true;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // The time is set after the content, because writing the content gives the target the current
    // time; failing to read or set it fails the whole entry.
    const auto time = fs::last_write_time(source, error);
    if (!error)
        fs::last_write_time(target, time, error);
    return !error;
}

// Every file of the source tree (left-out names excepted) is in the copy with its size, and
// every link with its target.
bool sameTree(const std::string& source, const std::string& copy)
{
    std::error_code error;
    fs::recursive_directory_iterator it(source, fs::directory_options::none, error);
    if (error)
        return false;
    // An error from increment is seen at the top of the next pass and ends the walk with false.
    for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        // Each source entry maps to the same relative path under the copy, so "/old/a/b" is looked
        // up as "/new/a/b".
        const fs::path rel = fs::relative(it->path(), source, error);
        const fs::path other = fs::path(copy) / rel;
        const fs::file_status status = it->symlink_status(error);
        if (fs::is_symlink(status)) {
            // Links are compared by their stored target text and are never followed.
            if (!fs::is_symlink(fs::symlink_status(other, error)) ||
                fs::read_symlink(other, error) != fs::read_symlink(it->path(), error))
                return false;
        } else if (fs::is_directory(status)) {
            if (!fs::is_directory(fs::symlink_status(other, error)))
                return false;
        } else if (fs::is_regular_file(status) && !leftOut(it->path().filename().string())) {
            // Only sizes are compared. The walk goes over the source alone, so extra entries that
            // exist only in the copy are not noticed.
            if (!fs::is_regular_file(fs::symlink_status(other, error)) ||
                fs::file_size(other, error) != fs::file_size(it->path(), error))
                return false;
        }
    }
    return true;
}

} // namespace

bool setupSyncDir(const std::string& path)
{
    std::string error;
    // ensureOwnerFolder puts its reason into error, which goes into the log line below.
    if (ensureOwnerFolder(path, error))
        return true;
    rootLog().information("Failed to create sync directory, exiting process " + path + " (" + error + ")");
    return false;
}

bool copyWithTimeStamps(const std::string& source, const std::string& destinationParent)
{
    try {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(source, error);
        // symlink_status is used so that a source which is itself a link is copied as a link
        // rather than followed.
        if (error || !fs::exists(status))
            return false;
        if (!fs::is_directory(status))
            return copyEntry(source, destinationParent, status);
        // Copying a folder into its own tree would keep finding the folders it has just made.
        if (Ombrix::Util::isSameOrInside(destinationParent, source)) {
            rootLog().error("Cannot copy " + source + " into " + destinationParent + ": it lies inside the source");
            return false;
        }
        // Last in, first out; fullPath is the source folder, parentRelPath the folder that
        // receives it. Links to folders are copied as links, so the walk never loops.
        std::deque<FolderData> work;
        // The root item is created under destinationParent with the source's last name, so
        // "/home/u/Sync/" becomes "Sync" after the trailing slash is removed.
        work.push_back(FolderData{lastComponent(FSUtilRemoveEndingSlash(source)), destinationParent, "", source});
        while (!work.empty()) {
            const FolderData folder = work.back();
            work.pop_back();
            const fs::path target = fs::path(folder.parentRelPath) / folder.name;
            // An existing folder is reused. A file or link of that name makes creation fail or
            // leaves a non-folder, and that ends the copy.
            if (!fs::is_directory(fs::symlink_status(target, error))) {
                fs::create_directory(target, error);
                if (error || !fs::is_directory(fs::symlink_status(target, error)))
                    return false;
            }
            fs::directory_iterator it(folder.fullPath, error);
            if (error)
                return false;
            for (; it != fs::directory_iterator(); it.increment(error)) {
                if (error)
                    return false;
                const fs::file_status entry = it->symlink_status(error);
                // Subfolders are queued, not entered, and their target is the folder just made.
                if (fs::is_directory(entry))
                    work.push_back(FolderData{it->path().filename().string(), target.string(), "",
                                              it->path().string()});
                else if (!copyEntry(it->path(), target, entry))
                    return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        // Any exception ends the copy with false; entries already copied stay where they are.
        rootLog().error("Copy of " + source + " failed: " + e.what());
        return false;
    }
}

bool FSAppRunner::changeSyncFolder(const std::string& newPathArg)
{
    std::lock_guard<std::recursive_mutex> lifecycle(lifecycleMutex);
    const std::string newPath = FSUtilRemoveEndingSlash(newPathArg);
    // fail restarts the runner while the old folder is still configured, so every early return
    // leaves the client working as before.
    auto fail = [&](const std::string& reason) {
        rootLog().error("The sync folder was not moved to " + newPath + ": " + reason);
        startup();
        return false;
    };
    try {
        shutdown();
        // Folder job runs could still be writing below the old folder while it is copied.
        if (!jobRunsEnded("the sync folder stays where it is"))
            return fail("a folder job run has not stopped yet");
        const std::string oldPath = getSyncFolder();
        if (newPath.empty() || newPath.front() != '/')
            return fail("not an absolute path");
        // Both directions are checked, because either nesting would make the copy or the
        // comparison walk into its own output.
        if (Ombrix::Util::isSameOrInside(newPath, oldPath) || Ombrix::Util::isSameOrInside(oldPath, newPath))
            return fail("the two folders lie inside each other");
        if (!setupSyncDir(newPath))
            return fail("the folder cannot be made");
        if (!Poco::File(newPath).isDirectory() || !Poco::File(oldPath).isDirectory())
            return fail("the new or the old folder is missing");

        // The content goes into the new folder itself, entry by entry.
        std::error_code error;
        // Content goes into newPath itself: "/old/My Files" becomes "/new/My Files". The loop
        // stops at the first read error, which is checked after it.
        for (fs::directory_iterator it(oldPath, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            if (!copyWithTimeStamps(it->path().string(), newPath))
                return fail("copying " + it->path().string() + " failed");
        }
        if (error)
            return fail("the old folder cannot be read: " + error.message());
        // The check runs before anything persistent changes, so a mismatch leaves the settings
        // pointing at the old folder.
        if (!sameTree(oldPath, newPath))
            return fail("the copy does not match the old folder");

        if (!settings->setSyncFolderLocation(newPath))
            return fail("the settings file cannot be written");
        // A negative result means failure. The settings written just above are put back so that
        // they and the job records agree on the old folder.
        if (offlineDB->rekeyJobFolders(oldPath, newPath) < 0) {
            settings->setSyncFolderLocation(oldPath);
            return fail("the jobs below the old folder could not be moved");
        }
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // The in-memory path changes last, only after both persistent stores name the new
            // folder.
            syncFolder = newPath;
        }
        // The old folder and its content are left in place; only the location in use changes.
        rootLog().information("Sync folder moved from " + oldPath + " to " + newPath);
        startup();
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace Ombrix::Sync
