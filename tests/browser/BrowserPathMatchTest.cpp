/*
 * Table-driven checks of the browser's path matching. leadsTo holds only when the folder's
 * components are a strict leading run of the target's, compared case-sensitively. samePath
 * compares component lists, so repeated or trailing slashes do not matter, but letter case and
 * extra characters do.
 */
#include "BrowserPathMatch.h"

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserPathMatch;

struct LeadCase {
    const char* folder;
    const char* target;
    bool leads;
};

// Each LeadCase row of the table below becomes its own test instance, named caseN by the lambda
// after its position.
class PathLeads : public ::testing::TestWithParam<LeadCase> {};

TEST_P(PathLeads, ByWholeComponentsFromTheStart)
{
    const auto& c = GetParam();
    EXPECT_EQ(BrowserPathMatch::leadsTo(c.folder, c.target), c.leads) << c.folder << " -> " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathLeads,
    ::testing::Values(LeadCase{"/alice", "/alice/Docs", true}, LeadCase{"/alice/Docs", "/alice/Docs/Sub/x", true},
                      LeadCase{"", "/alice", true}, LeadCase{"/alice/", "/alice/Docs", true},
                      // the substring traps: a prefix that ends inside a component, a path found
                      // further in, and the same folder
                      LeadCase{"/ali", "/alice/Docs", false}, LeadCase{"/alice/Doc", "/alice/Docs", false},
                      LeadCase{"/Docs", "/alice/Docs", false}, LeadCase{"/alice", "/bob/alice/x", false},
                      LeadCase{"/alice/Docs", "/alice/Docs", false}, LeadCase{"/alice/Docs", "/alice/Docs/", false},
                      LeadCase{"/alice/Docs/Sub", "/alice/Docs", false}, LeadCase{"/A", "/a/b", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PathMatch, SamePathIgnoresEmptyComponentsOnly)
{
    EXPECT_TRUE(BrowserPathMatch::samePath("/alice/Docs", "/alice/Docs/"));
    EXPECT_TRUE(BrowserPathMatch::samePath("/alice//Docs", "/alice/Docs"));
    // Both sides split into zero components, so the empty path and the root count as the same
    // path.
    EXPECT_TRUE(BrowserPathMatch::samePath("", "/"));
    EXPECT_FALSE(BrowserPathMatch::samePath("/alice/Docs", "/alice/docs"));
    EXPECT_FALSE(BrowserPathMatch::samePath("/alice/Docs", "/alice/Docs2"));
    // Only empty components are dropped: the leading space of " c" is kept.
    EXPECT_EQ(BrowserPathMatch::components("/a//b/ c/"), (std::vector<std::string>{"a", "b", " c"}));
}
