/*
 * Maps server paths below one downloaded folder onto paths below a local root, and writes each
 * file there through a temporary ".part" name. relativePathFor strips the server base and checks
 * that every component is a plain name and that the last one is the item's name. localPathFor then
 * asks FilePlacer whether the path stays inside the local root. makeFolders creates the root and
 * each folder level. writeFile picks a free part name, notes it, downloads into it and moves it
 * into place. The constructor strips trailing slashes from both bases, so the prefix logic always
 * sees one form.
 */
#include "BrowserDownloadTarget.h"

#include "BrowserPaths.h"

#include <AttributeManager.h>
#include <EntryKind.h>
#include <FSUtil.h>
#include <FileNameFit.h>
#include <FilePlacer.h>
#include <TemporaryNotes.h>
#include <ombrixcbfs_Network.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

// Past this many taken ".part" names beside one file something else is wrong.
constexpr int kMostPartNames = 100;

// Makes one folder unless a real folder is already there.
bool makeFolder(const std::string& path, std::string& why)
{
    // The 0777 mode is narrowed by the process umask. EEXIST is accepted only when entryKindOf
    // reports a folder; any other entry of that name is reported as not a folder.
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    const int error = errno;
    if (error == EEXIST && entryKindOf(path) == EntryKind::Folder)
        return true;
    why = error == EEXIST ? "not a folder: " + path : "cannot create " + path + ": " + std::strerror(error);
    return false;
}

} // namespace

BrowserDownloadTarget::BrowserDownloadTarget(std::string serverBaseArg, std::string localRootArg)
    : serverBase(FSUtilRemoveEndingSlash(serverBaseArg)), localRoot(FSUtilRemoveEndingSlash(localRootArg))
{
}

bool BrowserDownloadTarget::relativePathFor(const std::string& serverPath, const std::string& name,
                                            std::string& relative, std::string& why) const
{
    // The root base "/" already ends in a slash; any other base gets one added. For example, base
    // "/docs" gives the prefix "/docs/", so "/docsx/a" is rejected, and so is "/docs" itself,
    // because it is not longer than the prefix.
    const std::string prefix = serverBase == "/" ? serverBase : serverBase + "/";
    if (serverPath.size() <= prefix.size() || serverPath.compare(0, prefix.size(), prefix) != 0) {
        why = "outside the folder being downloaded";
        return false;
    }
    const std::string rest = serverPath.substr(prefix.size());
    std::size_t at = 0;
    std::string last;
    // Every slash-separated component goes through isValidName, including an empty one from "a//b"
    // or from a trailing slash. For example, rest "a/b.txt" checks "a" and then "b.txt", which is
    // left in `last` for the comparison with the name.
    while (at <= rest.size()) {
        const auto slash = rest.find('/', at);
        last = rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!BrowserPaths::isValidName(last)) {
            why = "not a plain name: \"" + last + "\"";
            return false;
        }
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    if (last != name) {
        why = "path does not end in the item's name \"" + name + "\"";
        return false;
    }
    relative = rest;
    return true;
}

bool BrowserDownloadTarget::localPathFor(const std::string& serverPath, const std::string& name, std::string& local,
                                         std::string& why) const
{
    std::string relative;
    if (!relativePathFor(serverPath, name, relative, why))
        return false;
    // The name checks look only at the text; staysInside checks what is on disk under localRoot
    // before the local path is joined.
    if (!FilePlacer::staysInside(localRoot, relative)) {
        why = "a folder on the way is a link or not a folder";
        return false;
    }
    local = localRoot + "/" + relative;
    return true;
}

bool BrowserDownloadTarget::makeFolders(const std::string& relative, std::string& why) const
{
    // The root is made first, so a missing download folder is created rather than causing a
    // failure; an empty relative path makes only the root.
    if (!makeFolder(localRoot, why))
        return false;
    std::string path = localRoot;
    std::size_t at = 0;
    // Folders are made one level at a time, each after its name is checked. For "a/b" it makes
    // root/a and then root/a/b, and it stops at the first failure, keeping the levels already
    // made.
    while (!relative.empty() && at <= relative.size()) {
        const auto slash = relative.find('/', at);
        const std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!BrowserPaths::isValidName(part)) {
            why = "not a plain name: \"" + part + "\"";
            return false;
        }
        path += "/" + part;
        if (!makeFolder(path, why))
            return false;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return true;
}

std::string BrowserDownloadTarget::partPathOf(const std::string& local)
{
    const auto slash = local.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : local.substr(0, slash + 1);
    const std::string name = local.substr(folder.size());
    // ".part" is five characters, so "report.pdf" becomes "report.pdf.part" when its 15 characters
    // fit within kFileNameMax. A longer name gets a fourteen-character suffix instead: "-", eight
    // hex digits and ".part", which fitFileName combines with the name.
    if (name.size() + 5 <= Ombrix::Sync::kFileNameMax)
        return local + ".part";
    // FNV-1a: the same name gives the same digest in every run, so a stale part is found again.
    std::uint32_t digest = 2166136261u;
    for (const unsigned char c : name)
        digest = (digest ^ c) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x.part", static_cast<unsigned>(digest));
    return folder + Ombrix::Sync::fitFileName(std::string(), name, suffix);
}

bool BrowserDownloadTarget::writeFile(Ombrix::OmbrixConnector& connector, const std::string& serverPath,
                                      const std::string& name, const std::string& local, std::int64_t expectedSize,
                                      const std::string& appName, Poco::Int64 modified, std::string& error)
{
    // A file at the ".part" name is the user's (the connector never leaves one: it writes an
    // unnamed file, or a noted scratch file, and names only a whole file): it is neither written
    // over nor removed, and the download takes the next free name of that form.
    std::string part;
    // The candidates are local.part, then local-2.part, local-3.part and so on, up to 100. Because
    // of lstat, a dangling link counts as taken, and only ENOENT frees a name, so any other stat
    // error skips that candidate.
    for (int n = 1; n <= kMostPartNames && part.empty(); ++n) {
        const std::string candidate = partPathOf(n == 1 ? local : local + "-" + std::to_string(n));
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT)
            part = candidate;
    }
    // The part name is noted before anything is written. If noting fails, the download never
    // starts and the same no-free-name message is returned.
    if (part.empty() || !TemporaryNotes::note(part)) {
        error = "no free name for the download beside " + local;
        return false;
    }
    if (!connector.downloadFile(serverPath, name, part, error, appName, -1, -1, expectedSize)) {
        // After a failed download the note is forgotten and `error` keeps the connector's text;
        // after a failed move the part is discarded and the error is replaced.
        TemporaryNotes::forget(part);
        return false;
    }
    std::string why;
    if (FilePlacer::place(part, local, true, why) != FilePlacer::Outcome::Placed) {
        TemporaryNotes::discard(part);
        error = "Failed Moving Part file";
        return false;
    }
    // A zero time is taken as unknown, and the file keeps the time at which it was written.
    if (modified != 0)
        AttributeManager::setLastModified(AttributeManager::getUTCTimestamp(modified), local);
    return true;
}

} // namespace Ombrix::Sync
