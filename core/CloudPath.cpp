#include "CloudPath.h"

#include <Poco/StringTokenizer.h>

namespace Ombrix::Sync {

namespace {

const std::string MY_FILES = "My Files";
const std::string SHARED_WITH_ME = "Shared with Me";
const std::string SERVER_SHARED = "SHARED";
const std::string SERVER_EXTERNAL = "EXTERNAL";

// Leading, trailing and repeated separators carry no meaning, so empty pieces are dropped.
Poco::StringTokenizer components(const std::string& path)
{
    return Poco::StringTokenizer(path, "/", Poco::StringTokenizer::TOK_IGNORE_EMPTY);
}

// head, then "/" and every component from index first on.
std::string joinFrom(std::string head, const Poco::StringTokenizer& parts, std::size_t first)
{
    for (std::size_t i = first; i < parts.count(); ++i) {
        head += '/';
        head += parts[i];
    }
    return head;
}

// One path component that cannot climb out of the folder it is placed in.
bool isSingleComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The network folder name is a setting; one that is not a plain folder name, or that would
// merge the network tree into one of the other two top-level folders, maps nothing.
bool isUsableNetworkFolderName(const std::string& name)
{
    return isSingleComponent(name) && name != MY_FILES && name != SHARED_WITH_ME;
}

} // namespace

std::string CloudPath::convertToStdPath(const std::string& path)
{
    return path;
}

std::string CloudPath::convertToNativePath(const std::string& path)
{
    return path;
}

bool CloudPath::isSafePath(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return false;
    Poco::StringTokenizer parts = components(path);
    for (const std::string& part : parts) {
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

std::string CloudPath::translateToLocalPath(const std::string& account, const std::string& serverPath,
                                            const std::string& networkFolderName, bool noExternal)
{
    if (serverPath.empty() || serverPath == "/" || !isSafePath(serverPath))
        return std::string();

    Poco::StringTokenizer parts = components(serverPath);
    if (parts.count() == 0)
        return std::string();

    // The account test comes first: an account named "SHARED" or "EXTERNAL" is still its own.
    const std::string& top = parts[0];
    if (top == account)
        return joinFrom(MY_FILES, parts, 1);
    if (top == SERVER_SHARED)
        return joinFrom(SHARED_WITH_ME, parts, 1);
    if (noExternal)
        return std::string();
    if (top == SERVER_EXTERNAL && isUsableNetworkFolderName(networkFolderName))
        return joinFrom(networkFolderName, parts, 1);
    return std::string();
}

std::string CloudPath::translateToRemotePath(const std::string& account, const std::string& localPath,
                                             const std::string& networkFolderName, bool noExternal)
{
    if (!isSafePath(localPath))
        return std::string();

    Poco::StringTokenizer parts = components(localPath);
    if (parts.count() == 0)
        return std::string();

    const std::string& top = parts[0];
    if (top == MY_FILES) {
        // An account that is not one plain name would address some other server folder.
        if (!isSingleComponent(account))
            return std::string();
        return joinFrom("/" + account, parts, 1);
    }
    if (top == SHARED_WITH_ME) {
        // The level below "Shared with Me" is the sharing user's folder: no server entry of its own.
        if (parts.count() < 3)
            return std::string();
        return joinFrom("/" + SERVER_SHARED, parts, 1);
    }
    if (noExternal)
        return std::string();
    if (top == networkFolderName && isUsableNetworkFolderName(networkFolderName)) {
        if (parts.count() < 2)
            return std::string();
        return joinFrom("/" + SERVER_EXTERNAL, parts, 1);
    }
    return std::string();
}

} // namespace Ombrix::Sync
