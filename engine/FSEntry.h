#pragma once

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <memory>
#include <string>

namespace Ombrix::Sync {

// Kinds of listed names: anything that is not a directory counts as a file.
enum FSType : int {
    FS_DIRECTORY = 0,
    FS_FILE = 1,
};

// One listed name of a folder, with the facts the scan compares against the sync records.
// A whole sync folder is held in memory at once, so the entry is kept small: the parent path is
// shared by all entries of a folder.
struct FSEntry {
    FSEntry() = default;
    // An entry whose details could not be read: only name, parent and type mean anything.
    FSEntry(const std::string& name, const std::string& parent, FSType type);
    FSEntry(const std::string& name, std::shared_ptr<const std::string> parent, FSType type);

    // relPath of the containing folder.
    const std::string& parentPath() const;

    std::string name;                          // NFC
    std::shared_ptr<const std::string> parent; // relPath of the containing folder
    Poco::Int64 size = 0;                      // as the file system reports it (a directory's own size)
    Poco::Timestamp modified;                  // last modification, microseconds since 1970 UTC
    std::string extension;                     // after the last ".", ASCII letters lower-cased; empty without "."
    FSType type = FS_FILE;
    bool hidden = false; // the name begins with "."
    bool link = false;   // the name itself is a symbolic link
    bool failed = false; // details unreadable
};

} // namespace Ombrix::Sync
