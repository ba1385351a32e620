#pragma once

#include <DirectoryLister.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Ombrix::Sync {

// A job's local folder as its run sees it. A name matches in Unicode normal form C, so a file the
// file system holds under its decomposed name is still the job's file, and every access goes by
// the name the file system holds. Nothing below a symbolic link inside the folder belongs to the
// job: the walk stops at the link, which is neither followed, read, written nor deleted. (The job
// folder itself may be a link: the user chose it.)
//
// Listings are kept between look-ups; the run says which folders it changed. Any thread.
class JobLocalTree {
public:
    enum class Kind {
        Missing,    // nothing there: no entry by that name in a folder that could be read
        File,       // a regular file
        Folder,
        Link,       // the item, or a folder on its way, is a symbolic link
        Other,      // a pipe, socket or device, or a file where a folder should be
        Unreadable, // a folder on the way could not be listed, or the item not examined
    };
    struct Item {
        Kind kind = Kind::Missing;
        // On disk: the item's path; for Missing, the path it would be made at (the folders that
        // exist by their disk names, the rest as asked); otherwise the path where the walk stopped.
        std::string diskPath;
    };

    JobLocalTree(const std::string& root, DirectoryListerPtr lister);

    const std::string& root() const { return root_; }
    // `rel`: a path below the root ("a/b.txt"; "" is the root itself), in any normal form.
    Item find(const std::string& rel);
    // The names of a folder as the file system holds them, uncached (throws as the lister does).
    void list(const std::string& diskFolder, std::vector<std::string>& names);
    // The run added, removed or renamed something in this folder.
    void changed(const std::string& diskFolder);
    // The kind of what lies at the path itself (a link is a Link; not found is Missing).
    static Kind kindAt(const std::string& diskPath);

private:
    struct Listing {
        bool ok = false;
        std::unordered_map<std::string, std::vector<std::string>> byNFC; // NFC name to the names on disk
    };
    std::shared_ptr<const Listing> listing(const std::string& diskFolder);

    std::string root_;
    DirectoryListerPtr lister_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Listing>> cache_;
};

} // namespace Ombrix::Sync
