#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// Path helpers of the job run. Local and server paths both use "/".

std::string FOconvertToStdPath(const std::string& path);
std::string FOconvertToNativePath(const std::string& path);
// Without one trailing "/" or "\" when longer than one character.
std::string FORemoveEndingSlash(const std::string& path);
// The name when shorter than max characters, else its first max/2, "..." and its last max/2.
std::string FOTrimName(const std::string& name, std::size_t max);
// The server path below remoteBase as a path below localBase. Throws std::out_of_range when the
// path is shorter than the base.
std::string FOTranslateToNativePath(const std::string& serverPath, const std::string& remoteBase,
                                    const std::string& localBase);
// The local path below localBase as a path below remoteBase. Throws std::out_of_range when the
// path is shorter than the base.
std::string FOTranslateToRemotePath(const std::string& localPath, const std::string& remoteBase,
                                    const std::string& localBase);
bool fileExists(const std::vector<std::string>& names, const std::string& name);
// Byte order of the full paths: a folder sorts before everything inside it.
template <typename EntryPtr>
bool sortNFDirsByShallowFirst(const EntryPtr& a, const EntryPtr& b)
{
    return a->fullPath < b->fullPath;
}

// A name the server may give an item of a job: not empty, not "." or "..", without "/", NUL or
// other control characters.
bool FOSafeServerName(const std::string& name);
// Whether path lies strictly inside folder (textually, after removing "." and ".." is not
// attempted: a path holding such a component is not inside).
bool FOStrictlyInside(const std::string& path, const std::string& folder);

// The name of the n-th conflict copy of a file (n = 1: "Conflict_" + name; n > 1: "Conflict_" + n + "_" +
// name), its stem shortened so the whole fits in 255 bytes.
std::string FOConflictName(const std::string& name, int n);
// Whether a folder's names hold a conflict copy of name, of any number.
bool FOHasConflictCopy(const std::vector<std::string>& names, const std::string& name);

} // namespace Ombrix::Sync
