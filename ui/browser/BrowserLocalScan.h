#pragma once

#include <string>
#include <vector>

namespace Ombrix::Sync {

// One item found by the local folder scan of a folder upload.
struct fileEntry {
    std::string fullPath;
    std::string name;
    int type = 1; // 0 folder, 1 file
    std::string parent;
};

// Walks `folder` depth first (a folder's entry always comes before what it holds) and appends
// what a folder upload sends to `found`. It passes over silently what the sync never sends
// (names holding ".ombrixcache" or "Conflict_", names starting with "~" or ".", names with
// characters other systems refuse, files with the extension "php"); links and special files
// (what the sync engine never follows or reads) are passed over too and their paths appended to
// `skipped`, so the user learns why they are missing. A folder below `folder` that cannot be
// listed, or an item that cannot be examined, is logged, left out and its path appended to
// `unreadable`: what it holds is missing from the upload.
void loadChangedList(const std::string& folder, std::vector<fileEntry>& found, std::vector<std::string>& skipped,
                     std::vector<std::string>& unreadable);

} // namespace Ombrix::Sync
