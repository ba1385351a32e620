#pragma once

#include "TemporaryNoteStore.h"

#include <memory>
#include <string>

namespace Ombrix::Sync {

// The one record of the hidden names the client makes in the folders it writes: a placement's copy
// beside its target, an item stepping aside while items trade places, a download's scratch or
// temporary file. Only such a name, noted before its file was made and still holding the very file
// noted (device, inode and birth time; where the file system keeps no birth time, also the size
// and the modification and change times the client last left it with), is ever removed as a
// leftover (an item that stepped aside is put back where it stood instead: it is the user's
// file); any other file is the user's, whatever its name.
//
// A folder's owner attaches its database for as long as it writes there (the sync worker its sync
// folder, a job run its job folder); whatever makes a hidden name below that folder notes it
// through here, whichever piece it is. Without an attached folder nothing is noted, and nothing
// there is ever removed as a leftover.
//
// Each step leaves a state that a kill cannot turn into a wrong removal: a name is noted before its
// file is made (a kill then leaves a note whose name holds nothing, or a file of unknown identity,
// which stays), the identity goes in as soon as the file has one (where an unnamed file is linked
// under the name, before it is), and the note goes only after the name was given up (a kill leaves
// a note whose name holds nothing or another file). A note that no longer proves anything is
// simply dropped.
//
// Whoever writes, renames, links or sets the times of a noted file takes its identity again
// afterwards (identify while it holds the file open, renew otherwise), before it gives the file up
// or may leave it behind: a file changed since its identity was taken is no longer provably the
// client's where there is no birth time, and stays.
class TemporaryNotes {
public:
    using Note = TemporaryNoteStore::Note;

    class Attachment {
    public:
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        friend class TemporaryNotes;
        explicit Attachment(unsigned long id) : id_(id) {}
        unsigned long id_;
    };

    // From now until the attachment goes, names made below `root` are noted in `store` (the
    // innermost attached folder serves a path). The leftovers noted there by earlier runs go at once.
    [[nodiscard]] static std::unique_ptr<Attachment> attach(const std::string& root, TemporaryNoteStore& store);

    // Notes `path` before a file is made under it; false when the note could not be written (no
    // file may be made under the name then), with errno EEXIST when another placement of this
    // process holds the name. True without a note where no attached folder holds it.
    static bool note(const std::string& path);
    // The same for a file that exists already (open as `fd`, or at `from`) and is about to take the
    // name: noted with its identity. False also when that file cannot be looked at.
    static bool noteOpen(const std::string& path, int fd);
    static bool noteMoving(const std::string& path, const std::string& from);
    // The noted name now holds the file open as `fd`, or is about to (an unnamed file linked there):
    // the note takes its identity. Nothing for a name not noted.
    static void identify(const std::string& path, int fd);
    // The client has just renamed the noted file to `path`, linked it under another name or set its
    // times by name: the note takes its identity again, while the file there has the noted device
    // and inode. Nothing for a name not noted.
    static void renew(const std::string& path);
    // The name no longer holds the noted file (renamed away, removed): the note goes.
    static void forget(const std::string& path);
    // Removes the file at `path` while it is the one noted there, and forgets the note.
    static void discard(const std::string& path);

    enum class Leftover {
        NotNoted,   // not a name the client made (or still makes) here: the user's
        InUse,      // made by a placement of this process that still runs
        Gone,       // left by an earlier run: removed, or put back where it stood
        Kept        // anything else: not provably the file noted, so it stays
    };
    // What the scan does with a name it meets.
    static Leftover clearLeftover(const std::string& path);

    // For tests: identities are taken as on a file system that keeps no birth times.
    static void ignoreBirthTimes(bool ignore);
};

} // namespace Ombrix::Sync
