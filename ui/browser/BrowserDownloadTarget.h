#pragma once

#include <Poco/Types.h>

#include <cstdint>
#include <string>

namespace Ombrix {
class OmbrixConnector;
}

namespace Ombrix::Sync {

// Where one download may write: a local root (the chosen folder joined with the downloaded
// item's name) that a server folder (`serverBase`) maps onto. Every server path becomes a local
// path only through `localPathFor`, which refuses anything that would land outside the root; the
// folders on the way are made without following links, and a file is written beside its target
// and renamed into place only once complete.
class BrowserDownloadTarget {
public:
    BrowserDownloadTarget(std::string serverBase, std::string localRoot);

    // The path below the server base of a listed item ("a/b.txt"): the item's path must lie
    // strictly inside the base, every component must be a plain name, and the last one must be
    // the item's own name. False, with the reason in `why`, otherwise.
    bool relativePathFor(const std::string& serverPath, const std::string& name, std::string& relative,
                         std::string& why) const;
    // The local path of a listed item: as above, and no folder on the way below the root may be a
    // link or anything but a folder.
    bool localPathFor(const std::string& serverPath, const std::string& name, std::string& local,
                      std::string& why) const;
    // Makes the root and the folders of `relative` (all of its components) below it. A component
    // that exists must be a real folder (never a link to one). False when one cannot be made.
    bool makeFolders(const std::string& relative, std::string& why) const;

    const std::string& root() const { return localRoot; }
    const std::string& base() const { return serverBase; }

    // Downloads a server file to `local`: written to `local` + ".part" (or, where a file of the
    // user's has that name, the next free one of `partPathOf(local + "-" n)`) and renamed over `local`
    // only when whole (a file already there is replaced in one step, a link there is replaced,
    // not followed), then given `modified` (a UTC time value, 0 to leave the time) as its
    // modification time. `expectedSize` < 0 when unknown. False with `error` set; `local` is then
    // untouched and no ".part" file is left behind.
    static bool writeFile(Ombrix::OmbrixConnector& connector, const std::string& serverPath, const std::string& name,
                          const std::string& local, std::int64_t expectedSize, const std::string& appName,
                          Poco::Int64 modified, std::string& error);
    // The name to write a download to before it is complete: the file's name + ".part", or, where
    // that would not fit in a file name, its start + a short digest of the whole name + ".part"
    // (two long names that begin alike keep apart).
    static std::string partPathOf(const std::string& local);

private:
    std::string serverBase;
    std::string localRoot;
};

} // namespace Ombrix::Sync
