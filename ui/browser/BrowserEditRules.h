#pragma once

#include <RecordMap.h>

#include <string>

namespace Ombrix::Sync {

// Which Edit-menu commands the listed folder and the selected rows allow, and the colour the file
// list takes while something is dragged over it. Flags are compared as text; a missing flag, or a
// selected row without a record, counts as not "1".
class BrowserEditRules {
public:
    struct EditState {
        bool cut = true;
        bool copy = true;
        bool paste = true;
        bool remove = true;
        bool rename = true;
        bool operator==(const EditState& o) const
        {
            return cut == o.cut && copy == o.copy && paste == o.paste && remove == o.remove && rename == o.rename;
        }
    };

    // `meta`: the listing's meta records (the first one is the folder's); `selected`: the records
    // of the selected rows (null for a row that has none).
    static EditState editMenu(const RecordList& meta, const RecordList& selected);
    // "SALMON" where a drop cannot go (no folder listed, the top level, a folder whose
    // "canupload" is "0"), "Light Grey" elsewhere.
    static std::string dragColour(const std::string& currentPath, const RecordList& meta);
};

} // namespace Ombrix::Sync
