/*
 * Maps an activity row's path to a local path below the sync folder or one of the job folders.
 * existing picks the root: a relative path is tried only under the sync folder, while an absolute
 * one must lie lexically below a root, tried with the sync folder first and then each job folder.
 * locate then walks rel one component at a time. Where the exact name is missing on disk, it takes
 * the entry whose normalised form matches. The finished path is finally checked with
 * isSameOrInside against the root.
 */
#include "ActivityPathResolver.h"

#include "DesktopRunner.h"

#include <NameNormalizer.h>
#include <Util.h>

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace Ombrix::Sync {

namespace fs = std::filesystem;

namespace {

// lstat does not follow a final link, so a link whose target is gone still counts as present.
bool present(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name is name in another Unicode form; "" when there is none.
std::string entryByNormalForm(const std::string& folder, const std::string& name)
{
    const std::string wanted = NameNormalizer::toNFCOrSame(name);
    std::error_code error;
    // Uses the error_code overloads, so a folder that cannot be opened or read just ends the
    // search with "" instead of throwing.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string onDisk = it->path().filename().string();
        if (NameNormalizer::equalsNFC(onDisk, wanted))
            return onDisk;
    }
    return std::string();
}

// path below root, lexically; false when it is not (a different root, or ".." above it).
bool lexicallyBelow(const std::string& path, const std::string& root, std::string& rel)
{
    // Example: path /home/u/Sync/a/b with root /home/u/Sync gives "a/b". The root itself gives "."
    // and so rel "". /home/u/Other gives "../Other", which is refused. An empty result means the
    // two paths cannot be related, for example a relative path against an absolute root.
    const fs::path normal = fs::path(path).lexically_normal();
    const fs::path base = fs::path(root).lexically_normal();
    const fs::path relative = normal.lexically_relative(base);
    if (relative.empty())
        return false;
    const std::string text = relative.generic_string();
    if (text == ".." || text.compare(0, 3, "../") == 0)
        return false;
    rel = text == "." ? std::string() : text;
    return true;
}

} // namespace

ActivityPathResolver::ActivityPathResolver(std::string syncFolder, std::vector<std::string> jobFolders)
    : syncFolder_(std::move(syncFolder)), jobFolders_(std::move(jobFolders))
{
}

ActivityPathResolver ActivityPathResolver::of(DesktopRunner* runner)
{
    if (!runner)
        return ActivityPathResolver(std::string(), {});
    return ActivityPathResolver(runner->getSyncFolder(), runner->jobFolders());
}

ActivityPathResolver::Found ActivityPathResolver::locate(const std::string& root, const std::string& rel)
{
    Found found;
    if (root.empty())
        return found;
    std::string current = root;
    // Trailing slashes are stripped so parts join with a single slash, but a root of "/" is kept
    // as it is.
    while (current.size() > 1 && current.back() == '/')
        current.pop_back();
    bool exists = present(current);
    std::size_t start = 0;
    // The condition is <= so the last component after the final slash is read too. For "a/b" the
    // parts are "a" and "b"; for "" the one empty part is skipped and the loop ends.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        const std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Any ".." gives an empty Found (path "", exists false), even when it would not leave the
        // root.
        if (part == "..")
            return Found();
        std::string name = part;
        // The normal-form lookup runs only while every folder so far exists. After the first
        // missing part, later names keep their stored spelling.
        if (exists && !present(current + "/" + part)) {
            const std::string onDisk = entryByNormalForm(current, part);
            if (!onDisk.empty())
                name = onDisk;
        }
        // Avoids a double slash when the root is "/".
        current += (current == "/" ? "" : "/") + name;
        exists = exists && present(current);
    }
    // Lexically inside is not enough: a link on the way may lead anywhere.
    if (!Ombrix::Util::isSameOrInside(current, root))
        return Found();
    found.path = current;
    found.exists = exists;
    return found;
}

std::string ActivityPathResolver::existing(const std::string& activityPath) const
{
    if (activityPath.empty())
        return std::string();
    if (activityPath.front() != '/') {
        const Found found = locate(syncFolder_, activityPath);
        return found.exists ? found.path : std::string();
    }
    // Roots are tried in order, and the first one under which the path exists wins. A root the
    // path lies below but where it does not exist is skipped, and the next root is tried.
    std::vector<std::string> roots{syncFolder_};
    roots.insert(roots.end(), jobFolders_.begin(), jobFolders_.end());
    for (const std::string& root : roots) {
        std::string rel;
        if (root.empty() || !lexicallyBelow(activityPath, root, rel))
            continue;
        const Found found = locate(root, rel);
        if (found.exists)
            return found.path;
    }
    return std::string();
}

std::string ActivityPathResolver::inSyncFolder(const std::string& activityPath) const
{
    // Unlike existing, this returns locate's path even when nothing exists there yet.
    if (activityPath.empty() || activityPath.front() == '/')
        return std::string();
    return locate(syncFolder_, activityPath).path;
}

} // namespace Ombrix::Sync
