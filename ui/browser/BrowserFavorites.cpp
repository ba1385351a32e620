/*
 * Builds the Favorites menu data from the store's lists, in the store's order. Each favourite gets
 * the next id, so ids never repeat across submenus.
 */
#include "BrowserFavorites.h"

#include "BrowserDataStore.h"

namespace Ombrix::Sync {

BrowserFavorites BrowserFavorites::load(BrowserDataStore& store)
{
    BrowserFavorites menu;
    RecordList lists;
    if (!store.getFavoritesList(lists))
        return menu;
    // Ids run on across lists: with FIRST_ID 27000, lists of two and three items get 27000–27001
    // and 27002–27004.
    int id = FIRST_ID;
    for (const auto& list : lists) {
        Submenu submenu;
        submenu.label = recordValue(list, "name");
        RecordList items;
        if (store.getFavoritesInList(recordValue(list, "id"), items)) {
            for (const auto& item : items) {
                const std::string path = recordValue(item, "path");
                submenu.items.push_back(Item{id, recordValue(item, "name"), path});
                // A file opens the folder named by its "dirpath"; any other type opens its own
                // path.
                menu.targets[id] = recordValue(item, "type") == "file" ? recordValue(item, "dirpath") : path;
                ++id;
            }
        }
        menu.submenus.push_back(std::move(submenu));
    }
    return menu;
}

} // namespace Ombrix::Sync
