#pragma once

#include <string>
#include <vector>

// The browser's own clipboard of copied or cut server items (the desktop's clipboard is not
// involved): full server paths in selection order, and "copy", "cut" or "" when empty.
struct CBClipboard {
    std::vector<std::string> items;
    std::string operation;

    void clear()
    {
        items.clear();
        operation.clear();
    }
};
