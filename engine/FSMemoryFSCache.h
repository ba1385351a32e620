#pragma once

#include "DirectoryLister.h"
#include "FSChildren.h"

#include <Poco/Types.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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

    // Handed each folder once it has been read (or found unreadable); false ends the walk.
    using ListedHook = std::function<bool(const FSChildrenPtr& folder)>;
    // The same walk in path order, the order of `folders` (a folder before what is below it): a
    // caller can compare the folders while the walk goes on, on another thread. `folders` and the
    // counts belong to the walking thread until the walk has ended.
    void initFromPath(const std::string& rootPath, bool disableDotDot, const std::atomic<bool>* stopFlag,
                      const ListedHook& listed);

    // A folder to read for a walk of part of the tree: its own entries only, or all below it.
    struct Start {
        FolderData folder;
        bool whole = false;
        // A folder above it also exists under a second spelling (see FSChildren::partial).
        bool partial = false;
    };
    // Asked for each folder listed in a folder read alone: true to walk it whole as well.
    using DescendTest = std::function<bool(const FolderData& folder)>;
    // Fills the tree with the given folders of the tree at rootPath only, on the same terms as
    // initFromPath; descend says which folders met in a folder read alone are walked too.
    void initFromStarts(const std::string& rootPath, std::vector<Start> starts, bool disableDotDot,
                        const DescendTest& descend, const std::atomic<bool>* stopFlag = nullptr);

    // True when the walk enters a folder of this (NFC) name.
    static bool entersFolderNamed(const std::string& name, bool disableDotDot);
    // The folder at relPath, when the walk read it.
    FSChildrenPtr folderAt(const std::string& relPath) const;

    // The absolute on-disk path of the entry at relPath ("/"-joined NFC names below the root), each
    // level spelled as the disk holds it; empty when the walk did not meet it.
    std::string diskPathOf(const std::string& relPath) const;

    std::map<std::string, FSChildrenPtr> folders; // byte-wise order of the absolute paths
    std::vector<std::string> skipped;             // absolute paths of refused names, as met
    Poco::Int64 fileCount = 0;
    bool disableDotDot = true;

private:
    void walk(std::vector<Start> starts, const DescendTest& descend, const std::atomic<bool>* stopFlag,
              const ListedHook& listed = ListedHook());

    DirectoryListerPtr lister_;
    std::string rootPath_;
    // The folders read by their relPath (the keys view the folders' own texts).
    std::unordered_map<std::string_view, FSChildrenPtr> byRelPath_;
};

} // namespace Ombrix::Sync
