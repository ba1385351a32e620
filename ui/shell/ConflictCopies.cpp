/*
 * Finds and settles a file's conflict copies: the constructor splits the path into folder and
 * name, and list scans the folder for entries that isConflictCopyName accepts for that name.
 * latest, removeAll and replaceWith each build on a fresh list, and nothing is cached, so every
 * call sees the folder as it is now.
 */
#include "ConflictCopies.h"

#include <ConflictCopyName.h>

#include <Poco/Logger.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get(""); }

} // namespace

ConflictCopies::ConflictCopies(std::string filePath) : filePath_(std::move(filePath))
{
    const std::filesystem::path path(filePath_);
    folder_ = path.parent_path().string();
    fileName_ = path.filename().string();
}

bool ConflictCopies::list(std::vector<Copy>& copies) const
{
    // A path that is empty or ends in a separator has no file name, and so no copies.
    if (fileName_.empty())
        return false;
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads keep the loop from throwing; any failure, even partway through,
    // ends it and reports false with nothing appended.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error) {
        log().error("CONFLICT RESOLUTION: cannot list " + folder_ + ": " + error.message());
        return false;
    }
    // The folder's own order varies between file systems; by name, equal times always pick
    // the same copy.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!isConflictCopyName(name, fileName_))
            continue;
        const std::string path = folder_ + "/" + name;
        struct stat st {};
        // lstat rather than stat, so that a link is judged by itself and not by its target.
        if (::lstat(path.c_str(), &st) != 0) {
            log().warning("CONFLICT RESOLUTION: cannot read " + path + ": " + std::strerror(errno));
            continue;
        }
        // Only a plain file is a copy: a link or a folder of that name is the user's own.
        if (!S_ISREG(st.st_mode))
            continue;
        // Nanoseconds become microseconds: 250,000 ns adds 250 µs to the whole seconds, and any
        // finer digits are dropped.
        const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(st.st_mtim.tv_sec) +
                                         static_cast<Poco::Timestamp::TimeDiff>(st.st_mtim.tv_nsec / 1000);
        copies.push_back(Copy{path, modified});
    }
    return true;
}

std::string ConflictCopies::latest() const
{
    std::vector<Copy> copies;
    // A listing failure leaves copies empty, so the result is "" just as when there are no copies.
    list(copies);
    const Copy* newest = nullptr;
    for (const Copy& copy : copies)
        if (!newest || copy.modified > newest->modified)
            newest = &copy;
    return newest ? newest->path : std::string();
}

int ConflictCopies::removeAll() const
{
    log().debug("CONFLICT RESOLUTION: DELETING ALL CONFLICT FILES for : " + filePath_);
    std::vector<Copy> copies;
    // If the listing fails, nothing is removed and 0 is returned.
    list(copies);
    int removed = 0;
    for (const Copy& copy : copies) {
        log().debug("CONFLICT RESOLUTION: Removing Conflict File : " + copy.path);
        if (std::remove(copy.path.c_str()) == 0)
            ++removed;
        else
            log().error("CONFLICT RESOLUTION: cannot remove " + copy.path + ": " + std::strerror(errno));
    }
    return removed;
}

bool ConflictCopies::replaceWith(const std::string& copyPath) const
{
    log().debug("CONFLICT RESOLUTION: Moving Local File : " + copyPath + " to " + filePath_);
    if (std::rename(copyPath.c_str(), filePath_.c_str()) != 0) {
        log().error("CONFLICT RESOLUTION: cannot move " + copyPath + " to " + filePath_ + ": " + std::strerror(errno));
        return false;
    }
    // The moved copy is gone from its old name, so removeAll's new listing cannot include it; its
    // count is discarded.
    removeAll();
    return true;
}

} // namespace Ombrix::Sync
