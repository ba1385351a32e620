#pragma once

#include <map>
#include <string>
#include <vector>

namespace Ombrix::Sync {

class BrowserDataStore;

// The "Favorites" menu as data: one submenu per favourite list of the account, one item per
// favourite, each with its own menu id (counting on across the lists) and the folder it opens.
struct BrowserFavorites {
    static constexpr int FIRST_ID = 27000;

    struct Item {
        int id = 0;
        std::string label; // the favourite's name
        std::string help;  // its server path
    };
    struct Submenu {
        std::string label; // the list's name
        std::vector<Item> items;
    };

    std::vector<Submenu> submenus;
    // Menu id to the folder it opens: a favourite file opens the folder that holds it.
    std::map<int, std::string> targets;

    // Reads the lists through the store; a list whose items cannot be read stays an empty
    // submenu, and no lists (or a failure) give an empty menu.
    static BrowserFavorites load(BrowserDataStore& store);
};

} // namespace Ombrix::Sync
