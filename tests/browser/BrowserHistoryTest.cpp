/*
 * Checks the browser's back and forward history. add records a visit after the current entry and
 * drops every entry ahead of it. back and forward move the index and return the path, or an empty
 * optional at either end. A path equal to the current entry, trailing slash ignored, is not
 * recorded again.
 */
#include "BrowserHistory.h"

#include <gtest/gtest.h>

using Ombrix::Sync::BrowserHistory;
using Paths = std::vector<std::string>;

TEST(BrowserHistory, BackTwiceThenANewVisitDropsWhatLayAhead)
{
    BrowserHistory h;
    EXPECT_EQ(h.index(), -1);
    EXPECT_FALSE(h.back());
    EXPECT_FALSE(h.forward()) << "nothing happens with an empty history";
    for (const char* p : {"/A", "/B", "/C"})
        h.add(p);
    EXPECT_EQ(h.back(), std::optional<std::string>("/B"));
    EXPECT_EQ(h.back(), std::optional<std::string>("/A"));
    EXPECT_FALSE(h.back()) << "Back at the first entry does nothing";
    EXPECT_EQ(h.index(), 0);
    EXPECT_EQ(h.forward(), std::optional<std::string>("/B"));
    EXPECT_EQ(h.back(), std::optional<std::string>("/A"));

    // The index is 0 here, so this visit replaces /B and /C: the entries become /A, /D and the
    // index moves to 1.
    h.add("/D");
    EXPECT_EQ(h.entries(), (Paths{"/A", "/D"}));
    EXPECT_EQ(h.index(), 1);
    EXPECT_FALSE(h.forward()) << "B and C were cut off";
}

TEST(BrowserHistory, ShowingTheCurrentFolderAgainRecordsNothingButAReturnVisitDoes)
{
    BrowserHistory h;
    h.add("/A");
    h.add("/A"); // a refresh, a reload after a change, a transfer's reload
    h.add("/A/");
    EXPECT_EQ(h.entries(), (Paths{"/A"}));
    h.add("/B");
    h.add("/A");
    EXPECT_EQ(h.entries(), (Paths{"/A", "/B", "/A"}));
    ASSERT_TRUE(h.back());
    // The current entry is /B after Back, so adding /B again matches it and leaves the entry ahead
    // intact.
    h.add("/B"); // the folder Back just showed, recorded again by the caller
    EXPECT_EQ(h.entries(), (Paths{"/A", "/B", "/A"})) << "no duplicate, and Forward still leads on";
    EXPECT_EQ(h.forward(), std::optional<std::string>("/A"));
    h.clear();
    EXPECT_EQ(h.index(), -1);
    EXPECT_TRUE(h.entries().empty());
}
