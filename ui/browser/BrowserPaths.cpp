/*
 * Builds, splits and checks the server paths the browser uses, and maps paths between a server
 * folder and the local folder of a download. Each function is stateless; the platform and path
 * work is handed to the FO and FSUtil helpers, and UTranslateToNativePath adds a confinement check
 * on top of its helper.
 */
#include "BrowserPaths.h"

#include <FOOfflinePaths.h>
#include <FSUtil.h>

#include <stdexcept>

namespace Ombrix::Sync {

bool BrowserPaths::isValidName(const std::string& name)
{
    return FOSafeServerName(name);
}

std::string BrowserPaths::join(const std::string& folder, const std::string& name)
{
    std::string base = folder;
    // Every trailing "/" of the folder and every leading "/" of the name is stripped. So join("/",
    // "x") and join("", "x") give "/x", and join("/a/", "/b") gives "/a/b".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string tail = name;
    while (!tail.empty() && tail.front() == '/')
        tail.erase(tail.begin());
    return base + "/" + tail;
}

std::string BrowserPaths::itemPath(const std::string& shownFolder, const std::string& recordPath,
                                   const std::string& recordName)
{
    // An empty record path selects the joined form.
    return recordPath.empty() ? join(shownFolder, recordName) : recordPath;
}

void BrowserPaths::split(const std::string& path, std::string& folder, std::string& name)
{
    std::string parent;
    // The name is cleared first, so the output starts empty whatever the caller passed in.
    name.clear();
    FSUtilSplitFolder(path, name, parent);
    folder = FSUtilRemoveEndingSlash(parent);
}

std::string BrowserPaths::lastComponent(const std::string& path)
{
    const std::string trimmed = FSUtilRemoveEndingSlash(path);
    // For "/home/u/docs/" the trimmed text is "/home/u/docs", giving "docs"; a path without "/" is
    // returned whole.
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string UTranslateToNativePath(const std::string& path, const std::string& base, const std::string& prefix)
{
    const std::string local = FOTranslateToNativePath(path, base, prefix);
    // Accepted only when the mapped path equals the prefix with its trailing separator removed, or
    // lies strictly inside the prefix; anything else throws with the server path in the message.
    if (local != FORemoveEndingSlash(prefix) && !FOStrictlyInside(local, prefix))
        throw std::invalid_argument("server path outside the download's folder: " + path);
    return local;
}

std::string UTranslateToRemotePath(const std::string& path, const std::string& prefix, const std::string& base)
{
    // A plain pass-through, with no confinement check in this direction.
    return FOTranslateToRemotePath(path, prefix, base);
}

} // namespace Ombrix::Sync
