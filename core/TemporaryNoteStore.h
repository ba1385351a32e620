#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Ombrix::Sync {

// Where the hidden names the client makes in a folder it writes are noted (see TemporaryNotes): a
// database the folder's owner keeps anyway, so that the notes outlive a crash of the program.
class TemporaryNoteStore {
public:
    // Who a file is, as far as a later look can tell it from another file made under the same name.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        // The file's birth time in nanoseconds where the file system keeps one, else 0: an inode
        // number alone may come back for a file made later under the same name.
        std::int64_t birth = 0;
        // Without a birth time the inode number may come back for another file: the rest of the
        // file's identity as it was when the client last changed it (size, modification and change
        // times in nanoseconds) must match as well. `changed` 0: not taken (a note of an older
        // client, or of a name whose file was never made), which proves nothing without a birth time.
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;
    };

    // A name and, once known, the file made under it. `inode` 0: not known yet (the name was
    // noted before the file was made, and the run may have ended before it was).
    struct Note : FileIdentity {
        std::string path;
        // Where the file stood before it stepped aside under the name (an item making way while
        // items trade places); empty for a file made under it.
        std::string origin;
    };

    virtual ~TemporaryNoteStore() = default;
    // Writes the note, replacing one of the same path; false when it could not be written.
    virtual bool saveTemporaryNote(const Note& note) = 0;
    virtual bool dropTemporaryNote(const std::string& path) = 0;
    // Appends the notes of the paths below `root`; false when they could not be read.
    virtual bool readTemporaryNotes(const std::string& root, std::vector<Note>& notes) = 0;
};

} // namespace Ombrix::Sync
