#pragma once

#include "FSEntry.h"
#include "FolderData.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace Ombrix::Sync {

// One folder reached by the tree walk and the names listed in it.
class FSChildren {
public:
    // Orders entries by the bytes of their names and finds them by name alone.
    struct NameLess {
        using is_transparent = void;
        bool operator()(const FSEntry& a, const FSEntry& b) const { return a.name < b.name; }
        bool operator()(const FSEntry& a, const std::string& b) const { return a.name < b; }
        bool operator()(const std::string& a, const FSEntry& b) const { return a < b.name; }
    };

    // The entries by name, in byte-wise order, one per name. (A set keyed by the entry's own
    // name: the name is not stored a second time as a map key.)
    using Entries = std::set<FSEntry, NameLess>;

    FSChildren() = default;
    explicit FSChildren(FolderData folder) : folder(std::move(folder)) {}

    // Keeps the first entry of a name: a later one (two spellings that normalise alike) is dropped
    // and false returned.
    bool addChild(const FSEntry& entry);
    bool addChild(FSEntry&& entry);
    // The entry of that (NFC) name, or none.
    const FSEntry* find(const std::string& name) const;
    // The name as stored on disk: differs from the entry's name when the disk holds another
    // normal form. Paths for opening the file are built from this.
    const std::string& diskName(const FSEntry& entry) const;
    void setDiskName(const std::string& name, const std::string& onDisk);

    Entries children;
    FolderData folder;
    // True only once the folder's listing was read to its end. A folder that could not be listed
    // (or whose listing broke off) must never be taken for an empty one: that would read as the
    // user having deleted everything in it.
    bool listed = false;
    // True when this folder, or one above it, also exists on disk under a second spelling of
    // its name (another normal form) that the walk did not read: a name missing here may sit in
    // that other folder, so nothing in it may be taken as gone.
    bool partial = false;

private:
    std::map<std::string, std::string> diskNames_; // only the names stored in another form
};

using FSChildrenPtr = std::shared_ptr<FSChildren>;

} // namespace Ombrix::Sync
