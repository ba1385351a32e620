/*
 * Checks the Edit menu's five switches and the drag-over colour against the listing's meta record
 * and the selected rows. editMenu is driven by a parameterised table whose rows give the meta, the
 * selection and the expected cut, copy, paste, remove and rename flags, and the suite turns each
 * row's text into a test name. dragColour takes the shown path and the meta, and answers SALMON
 * where a drop is refused and Light Grey otherwise.
 */
#include "BrowserEditRules.h"

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserEditRules;
using State = BrowserEditRules::EditState;

namespace {

RecordMap rec(std::initializer_list<std::pair<const std::string, std::string>> fields)
{
    return std::make_shared<std::map<std::string, std::string>>(fields);
}

// Row records: the writable one has both flags, the read-only one has neither, and the third may
// upload but may not be renamed.
const RecordMap kWritable = rec({{"canupload", "1"}, {"canrename", "1"}});
const RecordMap kReadOnly = rec({{"canupload", "0"}, {"canrename", "0"}});
const RecordMap kNoRename = rec({{"canupload", "1"}, {"canrename", "0"}});

struct EditCase {
    const char* name;
    RecordList meta;
    RecordList selected;
    State expected; // cut, copy, paste, remove, rename
};

class EditMenu : public ::testing::TestWithParam<EditCase> {};

} // namespace

TEST_P(EditMenu, Rules)
{
    const auto& c = GetParam();
    // EditState is compared with == inside EXPECT_TRUE, so a failure prints only the case name,
    // not which flag differed.
    EXPECT_TRUE(BrowserEditRules::editMenu(c.meta, c.selected) == c.expected) << c.name;
}

// Across the rows, copy survives read-only rows and folders, paste depends only on the folder, and
// an empty meta list skips the folder test and leaves paste on.
INSTANTIATE_TEST_SUITE_P(
    Table, EditMenu,
    ::testing::Values(
        EditCase{"top level disables all", {rec({{"isroot", "1"}, {"canupload", "1"}})}, {kWritable},
                 {false, false, false, false, false}},
        EditCase{"nothing selected keeps paste even read-only", {rec({{"canupload", "0"}})}, {},
                 {false, false, true, false, false}},
        EditCase{"no listing yet runs no folder test", {}, {}, {false, false, true, false, false}},
        EditCase{"one writable row", {rec({{"canupload", "1"}})}, {kWritable}, {true, true, true, true, true}},
        EditCase{"read-only folder stops cut and paste", {rec({{"canupload", "0"}})}, {kWritable},
                 {false, true, false, true, true}},
        EditCase{"folder without the flag counts as read-only", {rec({{"isroot", "0"}})}, {kWritable},
                 {false, true, false, true, true}},
        EditCase{"two rows stop rename", {rec({{"canupload", "1"}})}, {kWritable, kWritable},
                 {true, true, true, true, false}},
        EditCase{"a read-only row among two stops cut and delete, copy stays", {rec({{"canupload", "1"}})},
                 {kWritable, kReadOnly}, {false, true, true, false, false}},
        EditCase{"a row that may not be renamed", {rec({{"canupload", "1"}})}, {kNoRename},
                 {true, true, true, true, false}},
        EditCase{"a row without a record allows nothing of its own", {rec({{"canupload", "1"}})}, {RecordMap()},
                 {false, true, true, false, false}}),
    [](const auto& info) {
        // Test names may contain only letters, digits and underscores, so every other character
        // becomes '_'.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(DragColour, RefusedPlacesShowSalmon)
{
    // An empty path is refused whatever the meta says, and so is the top level.
    EXPECT_EQ(BrowserEditRules::dragColour("", {}), "SALMON");
    EXPECT_EQ(BrowserEditRules::dragColour("", {rec({{"canupload", "1"}})}), "SALMON");
    EXPECT_EQ(BrowserEditRules::dragColour("/", {rec({{"isroot", "1"}})}), "SALMON");
    EXPECT_EQ(BrowserEditRules::dragColour("/a", {rec({{"canupload", "0"}})}), "SALMON");
    EXPECT_EQ(BrowserEditRules::dragColour("/a", {rec({{"canupload", "1"}})}), "Light Grey");
    // Only an explicit "0" refuses here, unlike the Edit menu.
    EXPECT_EQ(BrowserEditRules::dragColour("/a", {rec({})}), "Light Grey");
    // An empty meta list with a nonempty path is allowed as well.
    EXPECT_EQ(BrowserEditRules::dragColour("/a", {}), "Light Grey");
}
