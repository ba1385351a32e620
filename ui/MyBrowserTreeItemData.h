#pragma once

#include <wx/treebase.h>

#include <string>

namespace Ombrix::Sync {

// The payload of a folder tree item: the folder's server path (empty for the hidden root) and
// whether its sub-folders were asked for already.
class MyBrowserTreeItemData : public wxTreeItemData {
public:
    explicit MyBrowserTreeItemData(std::string folderPath) : path(std::move(folderPath)) {}
    ~MyBrowserTreeItemData() override = default;

    std::string path;
    bool childrenLoaded = false;
};

} // namespace Ombrix::Sync
