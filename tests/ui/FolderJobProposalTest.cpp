// The local folder proposed for a server folder: one safe component under the sync folder.

#include "FolderJobProposal.h"

#include <gtest/gtest.h>

using Ombrix::Sync::FolderJobProposal;

// The proposal is the parent joined with the last non-empty component of the server path, with
// trailing slashes on either side dropped; backslashes and a leading ".." inside a longer name are
// ordinary characters. A root, empty, "." or ".." name, or an empty parent, gives an empty string.
TEST(FolderJobProposal, OneComponentNamedAfterTheServerFolderUnderTheParent)
{
    struct Case {
        const char* server;
        const char* parent;
        const char* proposal;
    } cases[] = {
        {"/u/Documents/Work", "/home/u/Sync", "/home/u/Sync/Work"},
        {"/u/Documents/Work/", "/home/u/Sync", "/home/u/Sync/Work"},
        {"/u/Documents/Work", "/home/u/Sync/", "/home/u/Sync/Work"},
        {"/alice", "/home/u/Sync", "/home/u/Sync/alice"},
        {"/SHARED/bob/Öffentlich Ordner", "/home/u/Sync", "/home/u/Sync/Öffentlich Ordner"},
        {"/u/a\\b", "/home/u/Sync", "/home/u/Sync/a\\b"},
        {"Work", "/home/u/Sync", "/home/u/Sync/Work"},
        {"/u/..x", "/home/u/Sync", "/home/u/Sync/..x"},
        // No safe single component: no proposal rather than a path elsewhere.
        {"/", "/home/u/Sync", ""},
        {"", "/home/u/Sync", ""},
        {"/u/..", "/home/u/Sync", ""},
        {"/u/.", "/home/u/Sync", ""},
        {"..", "/home/u/Sync", ""},
        {"/u/Work", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FolderJobProposal::propose(c.server, c.parent), c.proposal) << c.server << " under " << c.parent;
}

TEST(FolderJobProposal, ANulByteInTheServerNameGivesNoProposal)
{
    // The length argument keeps the embedded NUL inside the string; built from the literal alone,
    // the string would end at it.
    const std::string server("/u/Wo\0rk", 8);
    EXPECT_EQ(FolderJobProposal::propose(server, "/home/u/Sync"), "");
}
