#pragma once

#include "FileDescriptor.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include <sys/types.h>

namespace Ombrix::Sync {

// Folders of the sync folder that downloads are linked into straight away. Each is opened from
// the sync folder one name at a time without following a link (and made where missing, as the
// apply step would make it), so a file linked into one lands in that very folder whatever is
// renamed or linked on its path meanwhile. The last few stay open here; a download holds the one
// it needs until it ends.
class PlacementFolders {
public:
    struct Folder {
        Folder(int descriptor, dev_t dev) : fd(descriptor), device(dev) {}
        FileDescriptor fd;
        dev_t device;
    };

    explicit PlacementFolders(std::string root);

    // The folder `relFolder` below the root ("" the root itself); null when a name on the way is
    // empty, "." or "..", a link or anything but a folder, or when it cannot be opened or made.
    std::shared_ptr<const Folder> open(const std::string& relFolder);
    void clear() { open_.clear(); }

private:
    static constexpr std::size_t kKept = 16;
    std::string root_;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> open_;
};

} // namespace Ombrix::Sync
