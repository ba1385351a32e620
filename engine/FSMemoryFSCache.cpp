#include "FSMemoryFSCache.h"

#include "TraceLog.h"
#include "NameNormalizer.h"

#include <TemporaryNotes.h>


#include <Poco/Ascii.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Ombrix::Sync {

namespace {

Poco::Logger& logger()
{
    static Poco::Logger& log = Poco::Logger::get("FolderCacheActivity");
    return log;
}

// Characters no server name may hold; such names (and office lock files, "~...") are never ours.
bool isDroppedName(const std::string& name)
{
    if (!name.empty() && name[0] == '~')
        return true;
    return name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

// A name that begins or ends with white space (as trimming it would tell, without the copy).
bool hasOuterSpace(const std::string& name)
{
    return !name.empty() && (Poco::Ascii::isSpace(name.front()) || Poco::Ascii::isSpace(name.back()));
}

std::string lowerExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext;
}

Poco::Timestamp mtimeOf(const struct stat& st)
{
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                           st.st_mtim.tv_nsec / 1000);
}

// The folder being read, opened once to list it and to examine its names relative to it rather than
// by resolving the whole path again for every name.
class FolderHandle {
public:
    explicit FolderHandle(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path_(path)
    {
    }
    ~FolderHandle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The folder's descriptor; -1 when it could not be opened.
    int fd() const { return fd_; }

    // lstat, then stat when the name is a link; 0 or an errno value.
    int examine(const std::string& name, struct stat& st, bool& isLink) const
    {
        isLink = false;
        const std::string full = fd_ >= 0 ? std::string() : path_ + "/" + name;
        const int dirFd = fd_ >= 0 ? fd_ : AT_FDCWD;
        const char* target = fd_ >= 0 ? name.c_str() : full.c_str();
        if (::fstatat(dirFd, target, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        isLink = true;
        return ::fstatat(dirFd, target, &st, 0) == 0 ? 0 : errno;
    }

private:
    int fd_;
    std::string path_;
};

} // namespace

FSMemoryFSCache::FSMemoryFSCache(DirectoryListerPtr lister)
    : lister_(lister ? std::move(lister) : DirectoryLister::system())
{
}

FSMemoryFSCache::~FSMemoryFSCache() = default;

bool FSMemoryFSCache::entersFolderNamed(const std::string& name, bool disableDotDotNames)
{
    return !name.empty() && name[0] != '.' && !isDroppedName(name) &&
           !(disableDotDotNames && name.find("..") != std::string::npos) &&
           name.find(".tmp.part") == std::string::npos && !hasOuterSpace(name);
}

FSChildrenPtr FSMemoryFSCache::folderAt(const std::string& relPath) const
{
    const auto it = byRelPath_.find(relPath);
    return it == byRelPath_.end() ? FSChildrenPtr() : it->second;
}

void FSMemoryFSCache::initFromPath(const std::string& rootPath, bool disableDotDotNames,
                                   const std::atomic<bool>* stopFlag)
{
    OMBRIX_TRACE(logger(), "-- Started Dir Scan ");
    disableDotDot = disableDotDotNames;
    rootPath_ = rootPath;
    std::vector<Start> starts;
    starts.push_back(Start{FolderData{std::string(), std::string(), std::string(), rootPath}, true});
    walk(std::move(starts), DescendTest(), stopFlag);
}

void FSMemoryFSCache::initFromPath(const std::string& rootPath, bool disableDotDotNames,
                                   const std::atomic<bool>* stopFlag, const ListedHook& listed)
{
    OMBRIX_TRACE(logger(), "-- Started Dir Scan ");
    disableDotDot = disableDotDotNames;
    rootPath_ = rootPath;
    std::vector<Start> starts;
    starts.push_back(Start{FolderData{std::string(), std::string(), std::string(), rootPath}, true});
    walk(std::move(starts), DescendTest(), stopFlag, listed);
}

void FSMemoryFSCache::initFromStarts(const std::string& rootPath, std::vector<Start> starts, bool disableDotDotNames,
                                     const DescendTest& descend, const std::atomic<bool>* stopFlag)
{
    OMBRIX_TRACE(logger(), "-- Started Dir Scan of " + std::to_string(starts.size()) + " folders");
    disableDotDot = disableDotDotNames;
    rootPath_ = rootPath;
    walk(std::move(starts), descend, stopFlag);
}

void FSMemoryFSCache::walk(std::vector<Start> starts, const DescendTest& descend, const std::atomic<bool>* stopFlag,
                           const ListedHook& listed)
{
    Poco::Logger& log = logger();
    folders.clear();
    byRelPath_.clear();
    skipped.clear();
    fileCount = 0;

    // Folders already entered, by device and inode: a bind mount or a second name for the same
    // folder must not make the walk go round for ever.
    std::set<std::pair<dev_t, ino_t>> entered;
    struct stat rootStat {};
    if (::stat(rootPath_.c_str(), &rootStat) == 0)
        entered.emplace(rootStat.st_dev, rootStat.st_ino);
    for (const Start& start : starts) {
        struct stat st {};
        if (!start.folder.relPath.empty() && ::stat(start.folder.fullPath.c_str(), &st) == 0)
            entered.emplace(st.st_dev, st.st_ino);
    }

    // relPaths of folders that also exist under a second spelling (and of everything below them).
    std::set<std::string> partialFolders;

    // Walked in the order given (the last one first), or, for a caller that takes the folders as
    // they are read, always the least path of those still to read: every folder comes after all
    // that sort before it, since those are found (through their parents) before it.
    std::vector<Start> stack = std::move(starts);
    const auto later = [](const Start& a, const Start& b) { return a.folder.fullPath > b.folder.fullPath; };
    if (listed)
        std::make_heap(stack.begin(), stack.end(), later);
    unsigned long enteredCount = 0;
    std::vector<std::string> names;
    bool ended = false;
    // Hands the folder on however its reading ends.
    struct Handing {
        Handing(const ListedHook& hook, FSChildrenPtr read, bool& end) : listed(hook), folder(std::move(read)), ended(end)
        {
        }
        Handing(const Handing&) = delete;
        Handing& operator=(const Handing&) = delete;
        const ListedHook& listed;
        FSChildrenPtr folder;
        bool& ended;
        ~Handing()
        {
            try {
                ended = ended || !listed(folder);
            } catch (...) {
                ended = true;
            }
        }
    };

    while (!stack.empty() && !ended) {
        if (stopFlag && stopFlag->load()) {
            OMBRIX_TRACE(log, "-- Dir Scan stopped ");
            return;
        }
        if (listed)
            std::pop_heap(stack.begin(), stack.end(), later);
        const bool whole = stack.back().whole;
        const bool startPartial = stack.back().partial;
        auto children = std::make_shared<FSChildren>(std::move(stack.back().folder));
        stack.pop_back();
        const FolderData& folder = children->folder;
        if (!folders.emplace(folder.fullPath, children).second)
            continue;
        byRelPath_.emplace(children->folder.relPath, children);
        std::optional<Handing> handing;
        if (listed)
            handing.emplace(listed, children, ended);

        const FolderHandle handle(folder.fullPath);
        names.clear();
        try {
            lister_->listOpen(handle.fd(), folder.fullPath, names);
        } catch (const Poco::Exception& e) {
            log.error("Error listing children for Path : " + NameNormalizer::printable(folder.fullPath) + " (" +
                      e.displayText() + ")");
            continue;
        } catch (const std::exception& e) {
            log.error("Error listing children for Path : " + NameNormalizer::printable(folder.fullPath) + " (" +
                      e.what() + ")");
            continue;
        }
        children->listed = true;
        children->partial = startPartial || partialFolders.count(folder.relPath) != 0;
        const auto parent = std::make_shared<const std::string>(folder.relPath);

        for (const std::string& diskName : names) {
            std::string name;
            if (!NameNormalizer::toNFC(diskName, name)) {
                // One badly encoded name must not stop the whole pass (it would recur every pass
                // and hold back every upload): it is left out and reported like other refused names.
                const std::string shown = NameNormalizer::printable(folder.fullPath + "/" + diskName);
                log.error("FCA: Skipping name that is not valid UTF-8: " + shown);
                skipped.push_back(shown);
                continue;
            }
            if (isDroppedName(name))
                continue;
            // A hidden name the client noted making: a placement under way here is passed over,
            // one an earlier run left goes (or an item that stepped aside goes back) while it
            // still holds the file noted. Any other name is the user's, whatever its shape.
            if (diskName[0] == '.') {
                const auto leftover = TemporaryNotes::clearLeftover(folder.fullPath + "/" + diskName);
                if (leftover == TemporaryNotes::Leftover::InUse || leftover == TemporaryNotes::Leftover::Gone)
                    continue;
            }
            if ((disableDotDot && name.find("..") != std::string::npos) || name == ".cache" ||
                name.find(".tmp.part") != std::string::npos || hasOuterSpace(name)) {
                skipped.push_back(folder.fullPath + "/" + name);
                continue;
            }

            struct stat st {};
            bool isLink = false;
            if (const int err = handle.examine(diskName, st, isLink); err != 0) {
                // Removed since the listing, a link whose target is missing, no permission: the
                // name is kept as an unreadable entry so that nothing reads it as deleted.
                const std::string relPath = folder.relPath.empty() ? name : folder.relPath + "/" + name;
                if (err == ENOENT)
                    OMBRIX_TRACE(log, "FCA: exception processing : " + relPath);
                else
                    log.error("initFromPath : Caught Exception " + relPath + ": " + std::strerror(err));
                if (children->addChild(FSEntry(name, parent, FS_FILE)))
                    children->setDiskName(name, diskName);
                continue;
            }
            const bool isDir = S_ISDIR(st.st_mode);
            if (!isDir && !S_ISREG(st.st_mode)) {
                // Pipes, sockets and devices have no content to upload, and opening a pipe would
                // block the scan.
                OMBRIX_TRACE(log, "FCA: Not a regular file : " + folder.relPath + "/" + name);
                if (children->addChild(FSEntry(name, parent, FS_FILE)))
                    children->setDiskName(name, diskName);
                continue;
            }

            FSEntry entry;
            entry.name = name;
            entry.parent = parent;
            entry.type = isDir ? FS_DIRECTORY : FS_FILE;
            entry.size = static_cast<Poco::Int64>(st.st_size);
            entry.modified = mtimeOf(st);
            entry.extension = lowerExtension(name);
            entry.hidden = name[0] == '.';
            entry.link = isLink;
            if (!children->addChild(std::move(entry))) {
                // Two spellings of one name (different normal forms): the first one listed stands
                // for both, and the second is not entered, so one folder path never has two listings.
                OMBRIX_TRACE(log, "FCA: Name listed twice, keeping the first : " + folder.relPath + "/" + name);
                const FSEntry* kept = children->find(name);
                if (isDir && kept && kept->type == FS_DIRECTORY)
                    partialFolders.insert(folder.relPath.empty() ? name : folder.relPath + "/" + name);
                continue;
            }
            children->setDiskName(name, diskName);
            if (!isDir) {
                ++fileCount;
                continue;
            }
            if (name[0] == '.')
                continue;
            const std::string relPath = folder.relPath.empty() ? name : folder.relPath + "/" + name;
            if (isLink) {
                // Whatever a link leads to lies outside the synchronised tree (or loops back into
                // it): its content is neither read nor uploaded.
                OMBRIX_TRACE(log, "FCA: Not following link to folder : " + relPath);
                continue;
            }
            if (!entered.emplace(st.st_dev, st.st_ino).second) {
                OMBRIX_TRACE(log, "FCA: Folder reached twice, not entered again : " + relPath);
                continue;
            }
            FolderData below{name, folder.relPath, relPath, folder.fullPath + "/" + diskName};
            if (!whole && !(descend && descend(below))) {
                entered.erase({st.st_dev, st.st_ino});
                continue;
            }
            if (children->partial)
                partialFolders.insert(relPath);
            stack.push_back(Start{std::move(below), true});
            if (listed)
                std::push_heap(stack.begin(), stack.end(), later);
            ++enteredCount;
            if (enteredCount % 100 == 0)
                OMBRIX_TRACE(log, "... FCA Processed: " + std::to_string(enteredCount) + " entering " +
                                      relPath + "  done");
        }
    }
    OMBRIX_TRACE(log, "-- Completed Dir Scan ");
}

std::string FSMemoryFSCache::diskPathOf(const std::string& relPath) const
{
    const auto slash = relPath.rfind('/');
    const FSChildrenPtr folder = folderAt(slash == std::string::npos ? std::string() : relPath.substr(0, slash));
    if (!folder)
        return std::string();
    const FSEntry* entry = folder->find(slash == std::string::npos ? relPath : relPath.substr(slash + 1));
    return entry ? folder->folder.fullPath + "/" + folder->diskName(*entry) : std::string();
}

} // namespace Ombrix::Sync
