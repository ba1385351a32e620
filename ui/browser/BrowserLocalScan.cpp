/*
 * Walks a local folder with an explicit stack of folders still to list, listing each through
 * DirectoryLister and classifying each child with entryKindOf. A kept child is appended as soon as
 * it is met, and a folder is pushed to be listed later, so its entry comes before its contents.
 * Filtered names are dropped silently, links and special files go to `skipped`, and listing or
 * examination failures go to `unreadable`.
 */
#include "BrowserLocalScan.h"

#include <DirectoryLister.h>
#include <EntryKind.h>

#include <Poco/Logger.h>
#include <Poco/String.h>

#include <TraceLog.h>

#include <exception>

namespace Ombrix::Sync {

namespace {

Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

bool neverSent(const std::string& name)
{
    // These match anywhere in the name: "a.ombrixcache.tmp" and "x Conflict_1.doc" are both
    // dropped.
    if (name.find(".ombrixcache") != std::string::npos || name.find("Conflict_") != std::string::npos)
        return true;
    // The empty check comes first because front() on an empty string is undefined.
    if (name.empty() || name.front() == '~' || name.front() == '.')
        return true;
    return name.find_first_of("<>:\"/\\|?*\r\n") != std::string::npos;
}

bool isPhpFile(const std::string& name)
{
    // Only the text after the last dot counts, in any case: "a.PHP" is dropped, "php.txt" is kept.
    const auto dot = name.rfind('.');
    return dot != std::string::npos && Poco::toLower(name.substr(dot + 1)) == "php";
}

} // namespace

void loadChangedList(const std::string& folder, std::vector<fileEntry>& found, std::vector<std::string>& skipped,
                     std::vector<std::string>& unreadable)
{
    const auto lister = DirectoryLister::system();
    // Last pushed is listed first; the start folder is the only initial entry.
    std::vector<std::string> work{folder};
    while (!work.empty()) {
        const std::string current = work.back();
        work.pop_back();
        std::vector<std::string> names;
        try {
            // A path that is not a folder, the start folder included, is handled as a listing
            // failure.
            if (entryKindOf(current) != EntryKind::Folder)
                throw std::runtime_error("Not a directory: " + current);
            lister->list(current, names);
        } catch (const std::exception&) {
            log().error("BROWSER: Error listing children for Path : " + current);
            // A failure on the start folder is only logged: `found` and `unreadable` stay as they
            // were.
            if (current != folder)
                unreadable.push_back(current);
            continue;
        }
        for (const auto& name : names) {
            const std::string path = current + "/" + name;
            try {
                if (neverSent(name))
                    continue;
                const EntryKind kind = entryKindOf(path);
                // An item that vanished since the listing is skipped without a record.
                if (kind == EntryKind::Missing)
                    continue;
                if (kind == EntryKind::Link || kind == EntryKind::Other) {
                    skipped.push_back(path);
                    continue;
                }
                if (kind == EntryKind::File && isPhpFile(name))
                    continue;
                // Type 0 marks a folder, 1 a file; `parent` is the folder being listed.
                fileEntry entry{path, name, kind == EntryKind::Folder ? 0 : 1, current};
                if (entry.type == 0)
                    work.push_back(path);
                OMBRIX_TRACE(log(), "BROWSER: Adding New Entry to Upload List : " + path);
                found.push_back(std::move(entry));
            } catch (const std::exception&) {
                log().error("BROWSER: Exception processing : " + folder);
                // An item whose checks throw is recorded here, and the walk continues with its
                // siblings.
                unreadable.push_back(path);
            }
        }
    }
}

} // namespace Ombrix::Sync
