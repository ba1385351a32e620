#pragma once

#include <RecordMap.h>

#include <string>
#include <vector>

namespace Ombrix::Sync {

// The items the file list's context menu offers for one record of the shown listing.
class BrowserContextMenu {
public:
    enum Id { DELETE_ITEM = 25002, DOWNLOAD = 25003, QUICK_EDIT = 25004, LOCK = 25005, UNLOCK = 25006 };

    struct Item {
        int id;
        std::string label;
        std::string icon; // PNG file in the working folder
        bool operator==(const Item& other) const
        {
            return id == other.id && label == other.label && icon == other.icon;
        }
    };

    // The items, in menu order, for `record` of a listing whose meta records are `meta`. At the
    // account's top level ("isroot" "1" in the first meta record, or a listing without meta
    // records, which can only be a failed one) only a downloadable file offers Download. A missing
    // record offers nothing: an empty list means no menu.
    static std::vector<Item> itemsFor(const RecordMap& record, const RecordList& meta);
};

} // namespace Ombrix::Sync
