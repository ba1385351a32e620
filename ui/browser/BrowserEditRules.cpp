/*
 * Works out the Edit-menu flags by starting from all five allowed and switching each off as the
 * listed folder's record and every selected record require. The drag colour reads the same folder
 * record.
 */
#include "BrowserEditRules.h"

namespace Ombrix::Sync {

namespace {
// True only for the exact text "1"; a missing value or "true" counts as no.
bool yes(const RecordMap& record, const char* key)
{
    return recordValue(record, key) == "1";
}
} // namespace

BrowserEditRules::EditState BrowserEditRules::editMenu(const RecordList& meta, const RecordList& selected)
{
    EditState state;
    const RecordMap folder = meta.empty() ? RecordMap() : meta.front();
    // At the top level every command is off, whatever is selected.
    if (folder && yes(folder, "isroot"))
        return EditState{false, false, false, false, false};
    // With nothing selected, only paste keeps its default.
    if (selected.empty()) {
        state.cut = state.copy = state.remove = state.rename = false;
        return state;
    }
    if (folder && !yes(folder, "canupload"))
        state.cut = state.paste = false;
    // Rename needs exactly one row. For example, two rows with canrename "1" still give rename
    // off.
    if (selected.size() > 1)
        state.rename = false;
    // One row that lacks a flag is enough to switch its commands off for the whole selection.
    for (const auto& record : selected) {
        if (!yes(record, "canrename"))
            state.rename = false;
        if (!yes(record, "canupload"))
            state.cut = state.remove = false;
    }
    return state;
}

std::string BrowserEditRules::dragColour(const std::string& currentPath, const RecordList& meta)
{
    if (currentPath.empty())
        return "SALMON";
    // Here only an explicit "0" blocks a drop, so a folder with no canupload value stays Light
    // Grey.
    if (!meta.empty() && meta.front() &&
        (yes(meta.front(), "isroot") || recordValue(meta.front(), "canupload") == "0"))
        return "SALMON";
    return "Light Grey";
}

} // namespace Ombrix::Sync
