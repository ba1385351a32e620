#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// Lists the names of one folder. The folder walks take it as a seam so that a listing that fails
// (which cannot be provoked reliably on a real disk, least of all as root) can be tried out.
class DirectoryLister {
public:
    virtual ~DirectoryLister() = default;

    // Appends every name of the folder at path except "." and "..", in the file system's order.
    // Throws Poco::FileException (or a subclass) when the folder cannot be opened or its listing
    // breaks off; names appended before the failure are then not the whole folder.
    virtual void list(const std::string& path, std::vector<std::string>& names) = 0;
    // The same for the folder at path that the caller holds open as folderFd (not read from yet;
    // -1 when it could not be opened), which saves opening it again. By default: list(path).
    virtual void listOpen(int folderFd, const std::string& path, std::vector<std::string>& names);

    // The lister of the real file system.
    static std::shared_ptr<DirectoryLister> system();
};

using DirectoryListerPtr = std::shared_ptr<DirectoryLister>;

} // namespace Ombrix::Sync
