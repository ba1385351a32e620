#pragma once

#include <string>
#include <sys/stat.h>

namespace Ombrix::Sync {

// What stands at a local path, seen without following a link: the sync steps treat a link as the
// user's own item, never as the folder or file it points to.
enum class EntryKind { Missing, Link, Folder, File, Other };

inline EntryKind entryKindOf(const std::string& path, struct stat* info = nullptr)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return EntryKind::Missing;
    if (info)
        *info = st;
    if (S_ISLNK(st.st_mode))
        return EntryKind::Link;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    if (S_ISREG(st.st_mode))
        return EntryKind::File;
    return EntryKind::Other;
}

} // namespace Ombrix::Sync
