#include "TemporaryNotes.h"

#include <Poco/Logger.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log()
{
    static Poco::Logger& logger = Poco::Logger::get("Sync");
    return logger;
}

struct Identity : TemporaryNoteStore::FileIdentity {
    bool regular = false;
    bool folder = false;
};

std::atomic<bool>& birthTimesIgnored()
{
    static std::atomic<bool> ignored{false};
    return ignored;
}

std::int64_t nanoseconds(const struct statx_timestamp& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Identity fromStatx(const struct statx& st)
{
    Identity id;
    id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id.inode = st.stx_ino;
    if ((st.stx_mask & STATX_BTIME) && !birthTimesIgnored().load())
        id.birth = nanoseconds(st.stx_btime);
    id.size = static_cast<std::int64_t>(st.stx_size);
    id.modified = nanoseconds(st.stx_mtime);
    id.changed = nanoseconds(st.stx_ctime);
    id.regular = S_ISREG(st.stx_mode);
    id.folder = S_ISDIR(st.stx_mode);
    return id;
}

void take(TemporaryNoteStore::Note& note, const Identity& id)
{
    static_cast<TemporaryNoteStore::FileIdentity&>(note) = id;
}

// The file open as `fd`, or at `path` itself (never through a link); errno set when none.
std::optional<Identity> identityOf(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    return fromStatx(st);
}

std::optional<Identity> identityAt(const std::string& path)
{
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    return fromStatx(st);
}

bool sameInode(const TemporaryNoteStore::Note& note, const Identity& id)
{
    return note.inode != 0 && note.device == id.device && note.inode == id.inode;
}

bool sameFile(const TemporaryNoteStore::Note& note, const Identity& id)
{
    if (!sameInode(note, id))
        return false;
    // The birth time tells the file noted from a later one that got its inode number.
    if (note.birth != 0 && id.birth != 0)
        return note.birth == id.birth;
    // Without it, a freed inode number is handed out again at once: the file must still be as the
    // client left it. Nobody can set a change time, and every write, rename, link or change of
    // mode moves it on.
    return note.changed != 0 && note.size == id.size && note.modified == id.modified && note.changed == id.changed;
}

struct Noted {
    TemporaryNoteStore::Note note;
    // Made by this process: a placement under way, never a leftover.
    bool mine = false;
};

struct Folder {
    unsigned long id;
    std::string root;
    TemporaryNoteStore* store;
    std::map<std::string, Noted> notes;
};

struct Registry {
    std::mutex mutex;
    std::vector<Folder> folders;
    unsigned long nextId = 1;
    // Read without the lock: most placements happen where nothing is attached.
    std::atomic<int> attached{0};
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

std::string withoutEndSlash(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// The innermost folder attached that holds `path`; the caller holds the lock.
Folder* folderFor(const std::string& path)
{
    Folder* best = nullptr;
    for (Folder& folder : registry().folders) {
        const std::string& root = folder.root;
        if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/' &&
            (!best || root.size() >= best->root.size()))
            best = &folder;
    }
    return best;
}

bool save(Folder& folder, const TemporaryNoteStore::Note& note, bool mine)
{
    if (!folder.store->saveTemporaryNote(note)) {
        log().error("Cannot note the temporary name " + note.path);
        return false;
    }
    folder.notes[note.path] = Noted{note, mine};
    return true;
}

void drop(Folder& folder, const std::string& path)
{
    if (!folder.store->dropTemporaryNote(path)) {
        // Kept in memory too, so that a later look tries again; the note proves nothing wrong.
        log().warning("Cannot drop the note of the temporary name " + path);
        return;
    }
    folder.notes.erase(path);
}

// A note left by an earlier run: its file goes while it is provably the one noted. The caller holds
// the lock.
TemporaryNotes::Leftover settle(Folder& folder, const TemporaryNoteStore::Note& note)
{
    const std::optional<Identity> there = identityAt(note.path);
    if (!there) {
        if (errno == ENOENT || errno == ENOTDIR) {
            drop(folder, note.path);
            return TemporaryNotes::Leftover::Kept;
        }
        // Nothing can be said now: the note waits for a look that can see.
        log().warning("Cannot look at the noted temporary file " + note.path + ": " + std::strerror(errno));
        return TemporaryNotes::Leftover::Kept;
    }
    if (!sameFile(note, *there) || !(there->regular || (there->folder && !note.origin.empty()))) {
        // Another file took the name since (or the run ended before the file had one noted): it
        // stays, whoever's it is.
        if (note.inode != 0)
            log().information("A file at a noted temporary name is not the one noted, kept: " + note.path);
        drop(folder, note.path);
        return TemporaryNotes::Leftover::Kept;
    }
    if (!note.origin.empty()) {
        // An item that stepped aside holds the user's file (edits not yet sent included): it goes
        // back where it stood, which the records that were never saved still say; where something
        // has taken that place meanwhile, it stays where it is.
        const bool back =
            ::renameat2(AT_FDCWD, note.path.c_str(), AT_FDCWD, note.origin.c_str(), RENAME_NOREPLACE) == 0;
        if (back)
            log().information("Put back an item that had stepped aside: " + note.origin);
        else
            log().warning("An item that had stepped aside stays at " + note.path + ": " + std::strerror(errno));
        drop(folder, note.path);
        return back ? TemporaryNotes::Leftover::Gone : TemporaryNotes::Leftover::Kept;
    }
    if (::unlink(note.path.c_str()) != 0 && errno != ENOENT) {
        log().warning("Cannot remove the left-over temporary file " + note.path + ": " + std::strerror(errno));
        return TemporaryNotes::Leftover::Kept;
    }
    log().information("Removed a left-over temporary file: " + note.path);
    drop(folder, note.path);
    return TemporaryNotes::Leftover::Gone;
}

bool noteWith(const std::string& path, const std::optional<Identity>& id, const std::string& origin = {})
{
    if (registry().attached.load() == 0)
        return true;
    std::lock_guard<std::mutex> lock(registry().mutex);
    Folder* folder = folderFor(path);
    if (!folder)
        return true;
    const auto taken = folder->notes.find(path);
    if (taken != folder->notes.end() && taken->second.mine) {
        // Another placement of this process uses the name.
        errno = EEXIST;
        return false;
    }
    TemporaryNoteStore::Note note;
    note.path = path;
    note.origin = origin;
    if (id)
        take(note, *id);
    if (save(*folder, note, true))
        return true;
    errno = EIO;
    return false;
}

// The noted name's file, taken again: the one open as `fd`, or (`fd` < 0) the one at the name
// while it is still the file noted, as its device and inode show a moment after the client's own
// change; whatever else is there stays unproven.
void retake(const std::string& path, int fd)
{
    if (registry().attached.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    Folder* folder = folderFor(path);
    if (!folder)
        return;
    const auto it = folder->notes.find(path);
    if (it == folder->notes.end())
        return;
    const std::optional<Identity> id = fd >= 0 ? identityOf(fd) : identityAt(path);
    if (!id || (fd < 0 && !sameInode(it->second.note, *id)))
        return;
    TemporaryNoteStore::Note note = it->second.note;
    take(note, *id);
    save(*folder, note, it->second.mine);
}

} // namespace

TemporaryNotes::Attachment::~Attachment()
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& folders = registry().folders;
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        if (it->id == id_) {
            folders.erase(it);
            --registry().attached;
            return;
        }
    }
}

std::unique_ptr<TemporaryNotes::Attachment> TemporaryNotes::attach(const std::string& root, TemporaryNoteStore& store)
{
    const std::string folderRoot = withoutEndSlash(root);
    std::vector<TemporaryNoteStore::Note> earlier;
    if (!store.readTemporaryNotes(folderRoot, earlier))
        log().error("Cannot read the notes of temporary names below " + folderRoot);
    std::lock_guard<std::mutex> lock(registry().mutex);
    // A name that a placement of this process still holds through another attachment (a run that
    // has not ended yet) is no leftover.
    const auto heldElsewhere = [](const std::string& path) {
        for (const Folder& other : registry().folders) {
            const auto it = other.notes.find(path);
            if (it != other.notes.end() && it->second.mine)
                return true;
        }
        return false;
    };
    std::vector<TemporaryNoteStore::Note> leftovers;
    for (auto& note : earlier) {
        if (!heldElsewhere(note.path))
            leftovers.push_back(std::move(note));
    }
    Folder folder{registry().nextId++, folderRoot, &store, {}};
    for (const auto& note : leftovers)
        folder.notes[note.path] = Noted{note, false};
    registry().folders.push_back(std::move(folder));
    ++registry().attached;
    Folder& added = registry().folders.back();
    for (const auto& note : leftovers)
        settle(added, note);
    return std::unique_ptr<Attachment>(new Attachment(added.id));
}

bool TemporaryNotes::note(const std::string& path) { return noteWith(path, std::nullopt); }

bool TemporaryNotes::noteOpen(const std::string& path, int fd)
{
    const std::optional<Identity> id = identityOf(fd);
    return id && noteWith(path, id);
}

bool TemporaryNotes::noteMoving(const std::string& path, const std::string& from)
{
    const std::optional<Identity> id = identityAt(from);
    return id && noteWith(path, id, from);
}

void TemporaryNotes::identify(const std::string& path, int fd) { retake(path, fd); }

void TemporaryNotes::renew(const std::string& path) { retake(path, -1); }

void TemporaryNotes::ignoreBirthTimes(bool ignore) { birthTimesIgnored().store(ignore); }

void TemporaryNotes::forget(const std::string& path)
{
    if (registry().attached.load() == 0)
        return;
    std::lock_guard<std::mutex> lock(registry().mutex);
    Folder* folder = folderFor(path);
    if (folder && folder->notes.count(path) != 0)
        drop(*folder, path);
}

void TemporaryNotes::discard(const std::string& path)
{
    if (registry().attached.load() != 0) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        Folder* folder = folderFor(path);
        if (folder) {
            const auto it = folder->notes.find(path);
            if (it != folder->notes.end()) {
                const TemporaryNoteStore::Note note = it->second.note;
                settle(*folder, note);
                return;
            }
        }
    }
    // Nobody notes names there: the caller made the file a moment ago and nobody else writes it.
    ::unlink(path.c_str());
}

TemporaryNotes::Leftover TemporaryNotes::clearLeftover(const std::string& path)
{
    if (registry().attached.load() == 0)
        return Leftover::NotNoted;
    std::lock_guard<std::mutex> lock(registry().mutex);
    Folder* folder = folderFor(path);
    if (!folder)
        return Leftover::NotNoted;
    const auto it = folder->notes.find(path);
    if (it == folder->notes.end())
        return Leftover::NotNoted;
    if (it->second.mine)
        return Leftover::InUse;
    const TemporaryNoteStore::Note note = it->second.note;
    return settle(*folder, note);
}

} // namespace Ombrix::Sync
