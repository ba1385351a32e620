/*
 * Builds the context-menu items for one listing record from its permission fields, giving a
 * reduced menu at the account's top level.
 */
#include "BrowserContextMenu.h"

namespace Ombrix::Sync {

namespace {
// Only the exact text "1" counts; a missing field or any other value is false.
bool yes(const RecordMap& record, const std::string& field) { return recordValue(record, field) == "1"; }
} // namespace

std::vector<BrowserContextMenu::Item> BrowserContextMenu::itemsFor(const RecordMap& record, const RecordList& meta)
{
    std::vector<Item> items;
    if (!record)
        return items;
    const Item download{DOWNLOAD, "Download", "./cbdownload.png"};
    const bool isFile = recordValue(record, "type") == "file";
    const bool topLevel = meta.empty() || recordValue(meta.front(), "isroot") == "1";
    if (topLevel) {
        if (isFile && yes(record, "candownload"))
            items.push_back(download);
        return items;
    }
    // Below the top level, a file whose showquickedit, candownload and canupload fields are all
    // "1" gets Quick Edit, Download and Delete, in that order. A folder never gets Quick Edit.
    if (isFile && yes(record, "showquickedit"))
        items.push_back({QUICK_EDIT, "Quick Edit", "./cbquickedit.png"});
    if (yes(record, "candownload"))
        items.push_back(download);
    if (yes(record, "canupload"))
        items.push_back({DELETE_ITEM, "Delete", "./cbdelete.png"});
    if (yes(record, "showlockunlock")) {
        // Lock and Unlock are always offered as a pair; the record does not say which of them
        // applies.
        items.push_back({LOCK, "Lock", "./cblock.png"});
        items.push_back({UNLOCK, "Unlock", "./cbunlock.png"});
    }
    return items;
}

} // namespace Ombrix::Sync
