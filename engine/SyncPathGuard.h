#pragma once

#include <RecordMap.h>

#include <string>

namespace Ombrix::Sync {

// Checks on server paths before they reach the file system. The server names sync folders and
// delta records; a name that steps out of the folder that was asked for, or that means one thing
// on the server and another once backslashes become separators, is refused.
class SyncPathGuard {
public:
    // A sync folder name from the folder list: absolute, at least one component, none of them
    // empty, ".", ".." or holding a backslash trick, and no NUL.
    static bool isSafeFolderName(const std::string& folder);
    // A delta record asked for `syncFolder`: its "fullpath" is the folder (as a folder that stays:
    // no record may delete or replace it) or lies inside it, is a
    // safe name as above, ends in the record's "name", and its "parent" is the path above it.
    // Records the server marks "SKIP" carry no paths and pass. False with the reason in `why`.
    static bool isConfinedRecord(const RecordMap& record, const std::string& syncFolder, std::string& why);
};

} // namespace Ombrix::Sync
