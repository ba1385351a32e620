#pragma once

#include "DirectoryLister.h"
#include "FSChildren.h"

#include <Poco/Types.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// Snapshot of a folder tree for one scan pass: every folder reached, keyed by its absolute path,
// with the entries listed in it. Names are kept in Unicode NFC; the absolute paths are the real
// on-disk paths, so files stored under another normal form can still be opened.
class FSMemoryFSCache {
public:
    explicit FSMemoryFSCache(DirectoryListerPtr lister = DirectoryLister::system());
    virtual ~FSMemoryFSCache();
    FSMemoryFSCache(const FSMemoryFSCache&) = delete;
    FSMemoryFSCache& operator=(const FSMemoryFSCache&) = delete;

    // Fills the tree from the folder at rootPath. Never throws: whatever cannot be read is logged
    // and left out (a folder that cannot be listed keeps listed == false). Links to folders are
    // entered but not descended into, so the walk stays inside the tree and always ends. A raised
    // stopFlag cuts the walk short.
    void initFromPath(const std::string& rootPath, bool disableDotDot, const std::atomic<bool>* stopFlag = nullptr);

    // The absolute on-disk path of the entry at relPath ("/"-joined NFC names below the root), each
    // level spelled as the disk holds it; empty when the walk did not meet it.
    std::string diskPathOf(const std::string& relPath) const;

    std::map<std::string, FSChildrenPtr> folders; // byte-wise order of the absolute paths
    std::vector<std::string> skipped;             // absolute paths of refused names, as met
    Poco::Int64 fileCount = 0;
    bool disableDotDot = true;

private:
    DirectoryListerPtr lister_;
    std::string rootPath_;
};

} // namespace Ombrix::Sync
