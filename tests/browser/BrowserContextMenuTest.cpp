// The context menu's items for a record of the shown listing.

#include <BrowserContextMenu.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

using Ombrix::Sync::BrowserContextMenu;

namespace {

// Builds a shared record from field pairs, so each case names only the flags that decide its
// items.
RecordMap record(std::initializer_list<std::pair<const std::string, std::string>> fields)
{
    return std::make_shared<std::map<std::string, std::string>>(fields);
}

// Keeps only the ids, in order, so a case fails on a wrong, missing or reordered item; labels and
// icons are checked by the second test.
std::vector<int> ids(const std::vector<BrowserContextMenu::Item>& items)
{
    std::vector<int> out;
    for (const auto& item : items)
        out.push_back(item.id);
    return out;
}

} // namespace

TEST(BrowserContextMenu, ItemsFollowRecordFlagsAndTopLevel)
{
    // The meta list holds one record for the listing itself, and isroot "1" marks the top level,
    // where a file offers only download and a folder offers nothing.
    const RecordList inside{record({{"isroot", "0"}})};
    const RecordList top{record({{"isroot", "1"}})};
    // An empty meta list is expected to give the same result as the top level.
    const RecordList none;
    using M = BrowserContextMenu;
    struct Case {
        const char* what;
        RecordMap item;
        RecordList meta;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"folder offering download and delete", record({{"type", "dir"}, {"candownload", "1"}, {"canupload", "1"}}),
         inside, {M::DOWNLOAD, M::DELETE_ITEM}},
        {"file with every flag", record({{"type", "file"}, {"candownload", "1"}, {"canupload", "1"},
                                         {"showquickedit", "1"}, {"showlockunlock", "1"}}),
         inside, {M::QUICK_EDIT, M::DOWNLOAD, M::DELETE_ITEM, M::LOCK, M::UNLOCK}},
        {"quick edit is for files only", record({{"type", "dir"}, {"showquickedit", "1"}}), inside, {}},
        {"no flag set", record({{"type", "file"}, {"candownload", "0"}}), inside, {}},
        {"lock comes with unlock", record({{"type", "file"}, {"showlockunlock", "1"}}), inside, {M::LOCK, M::UNLOCK}},
        {"top level downloadable file", record({{"type", "file"}, {"candownload", "1"}, {"canupload", "1"},
                                                {"showlockunlock", "1"}}),
         top, {M::DOWNLOAD}},
        {"top level folder", record({{"type", "dir"}, {"candownload", "1"}, {"canupload", "1"}}), top, {}},
        {"listing without meta counts as top level", record({{"type", "dir"}, {"candownload", "1"}}), none, {}},
        {"missing record", nullptr, inside, {}},
    };
    // Each check carries the case's text, so a failure names the row that broke.
    for (const auto& c : cases)
        EXPECT_EQ(ids(BrowserContextMenu::itemsFor(c.item, c.meta)), c.expected) << c.what;
}

TEST(BrowserContextMenu, ItemsCarryTheirLabelsAndIcons)
{
    const auto items = BrowserContextMenu::itemsFor(
        record({{"type", "file"}, {"candownload", "1"}, {"canupload", "1"}, {"showquickedit", "1"},
                {"showlockunlock", "1"}}),
        RecordList{record({{"isroot", "0"}})});
    // Ids, labels and icon paths are compared literally and in the same order as the first test's
    // file-with-every-flag case, so any change to the menu's table needs this list changed with
    // it.
    const std::vector<BrowserContextMenu::Item> expected{
        {25004, "Quick Edit", "./cbquickedit.png"}, {25003, "Download", "./cbdownload.png"},
        {25002, "Delete", "./cbdelete.png"},        {25005, "Lock", "./cblock.png"},
        {25006, "Unlock", "./cbunlock.png"}};
    EXPECT_EQ(items, expected);
}
