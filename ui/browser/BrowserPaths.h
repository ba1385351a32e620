#pragma once

#include <string>

namespace Ombrix::Sync {

// Server paths and item names as the browser builds them from what the user typed or picked.
// Server paths use "/" whatever the platform.
class BrowserPaths {
public:
    // A name that stays one component: not empty, not "." or "..", no "/", NUL or other control
    // characters. What the user types for a rename or a new folder must pass before the server is
    // asked, so "a/b" never moves an item into another folder.
    static bool isValidName(const std::string& name);
    // folder + "/" + name with exactly one separator, also for the top level ("" or "/") and a
    // folder given with a trailing separator.
    static std::string join(const std::string& folder, const std::string& name);
    // The full server path of a listed item: the record's own "path" when the server gave one
    // (the top level shows display names that are not path components), else the shown folder
    // joined with its "name".
    static std::string itemPath(const std::string& shownFolder, const std::string& recordPath,
                                const std::string& recordName);
    // Splits a full server path into its folder (one trailing separator dropped unless the folder
    // is the root) and its last component: /a/b/c gives /a/b and c, /c gives / and c.
    static void split(const std::string& path, std::string& folder, std::string& name);
    // The last component of a local path ("/" separated), a trailing separator ignored.
    static std::string lastComponent(const std::string& path);
};

// The server path below `base` as the same path below the local folder `prefix` (one trailing
// separator removed); throws std::out_of_range when the path is shorter than the base. The
// server's path is refused (std::invalid_argument) unless the result is the prefix itself or lies
// below it with plain names only: a path that merely starts with the base's characters
// ("/team/docsX" for "/team/docs") or climbs out with ".." never maps beside or above the folder.
std::string UTranslateToNativePath(const std::string& path, const std::string& base, const std::string& prefix);
// The local path below `base` as the same path below the server folder `prefix`; throws
// std::out_of_range when the path is shorter than the base.
std::string UTranslateToRemotePath(const std::string& path, const std::string& prefix, const std::string& base);

} // namespace Ombrix::Sync
