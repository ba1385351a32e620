#pragma once

#include <Poco/Timestamp.h>

#include <string>
#include <vector>

namespace Ombrix::Sync {

// The conflict copies of one local file: the files beside it that the sync engine named as its
// copies (isConflictCopyName), and the two ways of settling them. A copy is looked up by its
// normalised name but always handled by its name on disk.
class ConflictCopies {
public:
    struct Copy {
        std::string path;
        Poco::Timestamp modified;
    };

    // filePath: the file's local path (it need not exist).
    explicit ConflictCopies(std::string filePath);

    const std::string& filePath() const { return filePath_; }
    // The copies, by name on disk. A copy whose time cannot be read is left out (and logged);
    // false when the folder cannot be listed.
    bool list(std::vector<Copy>& copies) const;
    // The newest copy (among equal times the first by name); "" when there is none.
    std::string latest() const;
    // Removes every copy; a copy that cannot be removed is logged and the others still go.
    // The number removed.
    int removeAll() const;
    // Puts the copy in the file's place with one rename, so that a file stays at the path at
    // every moment, then removes the other copies. False when the rename failed (nothing
    // changed then).
    bool replaceWith(const std::string& copyPath) const;

private:
    std::string filePath_;
    std::string folder_;
    std::string fileName_;
};

} // namespace Ombrix::Sync
