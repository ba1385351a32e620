/*
 * Tells whether any process has its working directory or an open file at or below a folder, by
 * reading the links under /proc. Each numeric entry of /proc is a process: its cwd link is checked
 * first, then every numeric entry of its fd directory, and the search stops at the first match.
 */
#include "OpenFileProbe.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

// A prefix match must end at a separator, so "/a/b" covers "/a/b" and "/a/b/c" but not "/a/bc".
bool isAtOrBelow(const std::string& path, const std::string& top)
{
    return path.compare(0, top.size(), top) == 0 && (path.size() == top.size() || path[top.size()] == '/');
}

std::string linkTarget(const std::string& link)
{
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

bool isNumeric(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

bool processUses(const std::string& pid, const std::string& top)
{
    const std::string base = "/proc/" + pid;
    if (isAtOrBelow(linkTarget(base + "/cwd"), top))
        return true;
    DIR* fds = ::opendir((base + "/fd").c_str());
    if (!fds)
        return false; // gone meanwhile, or another user's
    bool uses = false;
    for (const dirent* entry = ::readdir(fds); entry && !uses; entry = ::readdir(fds)) {
        if (isNumeric(entry->d_name))
            uses = isAtOrBelow(linkTarget(base + "/fd/" + entry->d_name), top);
    }
    ::closedir(fds);
    return uses;
}

} // namespace

bool isOpenByAnyProcess(const std::string& folder)
{
    // /proc names files by their resolved paths.
    char resolved[PATH_MAX];
    std::string top = ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
    // Trailing slashes are cut so that the separator test in isAtOrBelow holds; when the folder
    // cannot be resolved, its own text is compared instead.
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();

    DIR* proc = ::opendir("/proc");
    // Without /proc the folder is taken to be in use.
    if (!proc)
        return true;
    bool used = false;
    for (const dirent* entry = ::readdir(proc); entry && !used; entry = ::readdir(proc)) {
        if (isNumeric(entry->d_name))
            used = processUses(entry->d_name, top);
    }
    ::closedir(proc);
    return used;
}

} // namespace Ombrix::Sync
