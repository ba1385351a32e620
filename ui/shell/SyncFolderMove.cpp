/*
 * Vets a sync-folder move before the runner copies anything. target builds the new path, check
 * sorts the pair of paths into one refusal, and message turns that refusal into the box text.
 * Containment is decided by Util::isSameOrInside, asked in both directions.
 */
#include "SyncFolderMove.h"

#include <Util.h>

namespace Ombrix::Sync {

std::string SyncFolderMove::target(const std::string& chosenFolder, const std::string& folderName)
{
    std::string base = chosenFolder;
    // Trailing slashes are stripped but a lone "/" is kept, so "/home/a//" with "Sync" gives
    // "/home/a/Sync", and "/" gives "/Sync" rather than "//Sync".
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        return "/" + folderName;
    return base + "/" + folderName;
}

bool SyncFolderMove::isSingleComponent(const std::string& name)
{
    // Rejects "", ".", "..", any slash and an embedded NUL, so the target stays exactly one level
    // below the chosen folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

SyncFolderMove::Refusal SyncFolderMove::check(const std::string& current, const std::string& target,
                                              const std::string& folderName)
{
    if (!isSingleComponent(folderName))
        return Refusal::BadFolderName;
    const bool toInFrom = Ombrix::Util::isSameOrInside(target, current);
    const bool fromInTo = Ombrix::Util::isSameOrInside(current, target);
    // True both ways means the same folder; this is tested first because such a pair would pass
    // each one-way test as well.
    if (toInFrom && fromInTo)
        return Refusal::SameFolder;
    if (toInFrom)
        return Refusal::InsideCurrent;
    if (fromInTo)
        return Refusal::ContainsCurrent;
    return Refusal::None;
}

std::string SyncFolderMove::message(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return "";
    case Refusal::BadFolderName:
        return "The sync folder name is not a valid folder name.";
    case Refusal::SameFolder:
        return "The chosen location is the current sync folder.";
    case Refusal::InsideCurrent:
        return "The new sync folder cannot lie inside the current sync folder.";
    case Refusal::ContainsCurrent:
        return "The new sync folder cannot contain the current sync folder.";
    }
    // Reached only by a value outside the enumerators; it keeps every path returning a string.
    return "";
}

} // namespace Ombrix::Sync
