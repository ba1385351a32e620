#pragma once

#include <wx/treebase.h>

#include <string>
#include <utility>

// The payload of one item of the remote folder selector's tree; the tree owns and deletes it.
class MyTreeItemData : public wxTreeItemData {
public:
    MyTreeItemData(std::string path, bool selectable) : m_path(std::move(path)), m_selectable(selectable) {}

    std::string m_path;        // the server's own path of the folder
    bool m_loaded = false;     // its sub-folders were asked for (once, whatever the answer)
    bool m_selectable = true;  // "Select" may take it (not the hidden root)
};
