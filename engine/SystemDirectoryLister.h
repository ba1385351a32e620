#pragma once

#include "DirectoryLister.h"

namespace Ombrix::Sync {

// Reads a folder with readdir and, unlike a plain directory iterator, tells the end of a listing
// from a read error, so a folder that breaks off half-way is reported and not taken as shorter.
class SystemDirectoryLister : public DirectoryLister {
public:
    void list(const std::string& path, std::vector<std::string>& names) override;
    void listOpen(int folderFd, const std::string& path, std::vector<std::string>& names) override;
};

} // namespace Ombrix::Sync
