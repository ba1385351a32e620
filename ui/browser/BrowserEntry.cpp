/*
 * Turns a listing record into its server path and into the action a double-click takes. A record's
 * own path wins over one built from the listed folder.
 */
#include "BrowserEntry.h"

#include <Util.h>

namespace Ombrix::Sync {

std::string BrowserEntry::serverPath(const std::string& currentPath, const RecordMap& entry)
{
    // For example, the current folder "/alice/docs" and a record with name "a.txt" but no path
    // give "/alice/docs/a.txt".
    const std::string own = recordValue(entry, "path");
    if (!own.empty())
        return own;
    return Ombrix::Util::addSeparatorToURL(currentPath) + recordValue(entry, "name");
}

BrowserEntry::Action BrowserEntry::activation(const std::string& currentPath, const RecordMap& entry)
{
    // A row without a record does nothing.
    if (!entry)
        return {};
    if (isFolder(entry))
        return {Activation::Navigate, serverPath(currentPath, entry)};
    if (recordValue(entry, "showquickedit") == "1" && recordValue(entry, "candownload") == "1")
        return {Activation::QuickEdit, serverPath(currentPath, entry)};
    return {};
}

} // namespace Ombrix::Sync
