#pragma once

#include <RecordMap.h>

#include <string>

namespace Ombrix::Sync {

// What the browser does with one record of the listed folder.
class BrowserEntry {
public:
    enum class Activation { Navigate, QuickEdit, Nothing };
    struct Action {
        Activation kind = Activation::Nothing;
        std::string path;
    };

    static bool isFolder(const RecordMap& entry) { return recordValue(entry, "type") == "dir"; }
    // The item's full server path: the record's own "path" (a top folder's name is only its
    // display name, "My Files" for "/alice"); without one, the listed folder and the name joined
    // by exactly one "/".
    static std::string serverPath(const std::string& currentPath, const RecordMap& entry);
    // A double-click (or Enter) on the row: a folder is opened; a file is opened for quick edit
    // only when the server offers both quick edit and download for it.
    static Action activation(const std::string& currentPath, const RecordMap& entry);
};

} // namespace Ombrix::Sync
