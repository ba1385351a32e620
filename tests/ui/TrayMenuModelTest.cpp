/*
 * Checks the fixed tray menu model. The whole entry tree is flattened to text lines and compared
 * to the expected layout. A second test checks that actions map one-to-one to items and that
 * labels are looked up by action.
 */
#include <TrayMenuModel.h>

#include <gtest/gtest.h>

#include <set>

using namespace Ombrix::Sync;
using Kind = TrayMenuEntry::Kind;

namespace {

// One line per entry: "label" for items, "[x] label" for check items, "---" for separators,
// "> " before submenu entries.
void flatten(const std::vector<TrayMenuEntry>& entries, const std::string& indent, std::vector<std::string>& out)
{
    // Each entry is written before its submenu, and the submenu gets one more "> " prefix, so each
    // nesting level adds one prefix.
    for (const auto& e : entries) {
        switch (e.kind) {
        case Kind::Separator:
            out.push_back(indent + "---");
            break;
        case Kind::Check:
            out.push_back(indent + "[x] " + e.label);
            break;
        // Status-line entries appear in parentheses, to tell them apart from plain items.
        case Kind::StatusLine:
            out.push_back(indent + "(" + e.label + ")");
            break;
        case Kind::Item:
            out.push_back(indent + e.label);
            break;
        }
        flatten(e.submenu, indent + "> ", out);
    }
}

} // namespace

TEST(TrayMenuModelTest, LabelsOrderSubmenusAndSeparators)
{
    std::vector<std::string> lines;
    flatten(TrayMenuModel::entries(), "", lines);
    // "Status" holds only the status line. "More Options" holds the check item and three
    // separators, and one more separator sits before "Exit" at the top level.
    const std::vector<std::string> expected = {
        "Open Sync Folder",
        "Open Website",
        "Sync Now",
        "File Browser",
        "Recent Activity",
        "Status",
        "> (Status: --)",
        "Show Syncing Status",
        "---",
        "Start Manual Tasks Now",
        "More Options",
        "> [x] Sync Enable",
        "> ---",
        "> Change Sync Folder",
        "> Reset all Sync Data",
        "> View Errors and Conflicts",
        "> ---",
        "> Account Settings",
        "> Other Settings",
        "> ---",
        "> Troubleshooting",
        "> About",
        "---",
        "Exit",
    };
    EXPECT_EQ(lines, expected);
}

// Every action has exactly one item, so the toolkit side can keep one handle per action.
TEST(TrayMenuModelTest, EachActionHasOneItem)
{
    const auto actions = TrayMenuModel::actions();
    EXPECT_EQ(actions.size(), 17u);
    // Turning the list into a set collapses duplicates, so equal sizes mean each of the 17 actions
    // appears once; None has an empty label.
    EXPECT_EQ(std::set<TrayAction>(actions.begin(), actions.end()).size(), actions.size());
    EXPECT_EQ(TrayMenuModel::label(TrayAction::ResetSync), "Reset all Sync Data");
    EXPECT_EQ(TrayMenuModel::label(TrayAction::ShowStatus), "Show Syncing Status");
    EXPECT_EQ(TrayMenuModel::label(TrayAction::None), "");
}
