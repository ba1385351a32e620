/*
 * Checks the two-way mapping between server paths and local paths, plus the path safety test and
 * the separator conversions. Parameterized suites feed PathCase rows through translateToLocalPath
 * and translateToRemotePath. An ordinary set covers the account, shared and network roots. A
 * hostile set requires that dot components, NUL bytes, and bad account or network names all map to
 * the empty string. A round-trip test ties the two directions together.
 */
#include "CloudPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Ombrix::Sync::CloudPath;

namespace {

// The account and network folder name used by most rows; rows that vary them pass their own.
const std::string ACCOUNT = "alice";
const std::string NETWORK = "Network Folders";

// A path with a NUL byte in it; a string literal would stop at the NUL.
std::string withNul(const std::string& before, const std::string& after)
{
    std::string path = before;
    path.push_back('\0');
    // Joining std::strings keeps the embedded NUL, which the rows rely on to check that a NUL
    // anywhere rejects a path.
    return path + after;
}

// One row for either direction. The expected result is empty when the path must map to nothing.
struct PathCase {
    std::string account;
    std::string input;
    std::string network;
    bool noExternal;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup to name a failing row. NUL bytes are
// printed as a backslash and 0, so the path stays readable.
void PrintTo(const PathCase& c, std::ostream* os)
{
    std::string shown;
    for (char ch : c.input)
        shown += ch == '\0' ? std::string("\\0") : std::string(1, ch);
    *os << "account='" << c.account << "' path='" << shown << "' network='" << c.network
        << "' noExternal=" << c.noExternal;
}

class ToLocalTest : public ::testing::TestWithParam<PathCase> {};
class ToRemoteTest : public ::testing::TestWithParam<PathCase> {};

} // namespace

TEST_P(ToLocalTest, Translates)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(c.expected, CloudPath::translateToLocalPath(c.account, c.input, c.network, c.noExternal));
}

// Server to local: the account root becomes My Files, SHARED becomes Shared with Me, and EXTERNAL
// becomes the network folder name unless noExternal is set. Matching is case-sensitive, and paths
// that are empty or only slashes give empty. Doubled and trailing slashes vanish, so the account
// root followed by //docs/ gives My Files/docs.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, ToLocalTest,
    ::testing::Values(
        PathCase{ACCOUNT, "", NETWORK, false, ""},
        PathCase{ACCOUNT, "/", NETWORK, false, ""},
        PathCase{ACCOUNT, "///", NETWORK, false, ""},
        PathCase{ACCOUNT, "/alice", NETWORK, false, "My Files"},
        PathCase{ACCOUNT, "/alice//docs/", NETWORK, false, "My Files/docs"},
        PathCase{ACCOUNT, "/alice/docs/a.txt", NETWORK, false, "My Files/docs/a.txt"},
        PathCase{ACCOUNT, "alice/docs", NETWORK, false, "My Files/docs"},
        PathCase{ACCOUNT, "/alice/docs/a.txt", NETWORK, true, "My Files/docs/a.txt"},
        PathCase{ACCOUNT, "/SHARED", NETWORK, false, "Shared with Me"},
        PathCase{ACCOUNT, "/SHARED/bob/x", NETWORK, true, "Shared with Me/bob/x"},
        PathCase{ACCOUNT, "/EXTERNAL", NETWORK, false, "Network Folders"},
        PathCase{ACCOUNT, "/EXTERNAL", NETWORK, true, ""},
        PathCase{ACCOUNT, "/EXTERNAL/share/a", NETWORK, false, "Network Folders/share/a"},
        PathCase{ACCOUNT, "/EXTERNAL/share/a", "Team Drives", false, "Team Drives/share/a"},
        PathCase{ACCOUNT, "/EXTERNAL/share/a", NETWORK, true, ""},
        // Other accounts and letter case.
        PathCase{ACCOUNT, "/bob/docs", NETWORK, false, ""},
        PathCase{ACCOUNT, "/Alice/docs", NETWORK, false, ""},
        PathCase{ACCOUNT, "/shared/x", NETWORK, false, ""},
        PathCase{ACCOUNT, "/external/x", NETWORK, false, ""},
        // The account test comes first.
        PathCase{"SHARED", "/SHARED/x", NETWORK, false, "My Files/x"},
        PathCase{"EXTERNAL", "/EXTERNAL/x", NETWORK, true, "My Files/x"},
        // Unusual but legal names pass through untouched.
        PathCase{ACCOUNT, "/alice/a\\b", NETWORK, false, "My Files/a\\b"},
        PathCase{ACCOUNT, "/alice/.hidden/...", NETWORK, false, "My Files/.hidden/..."},
        PathCase{ACCOUNT, "/alice/ spaced /x", NETWORK, false, "My Files/ spaced /x"}));

// A . or .. component, or a NUL, rejects the whole path instead of being resolved. A network name
// that is empty, a dot name, holds a separator or NUL, or equals another top-level folder rejects
// every EXTERNAL path.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ToLocalTest,
    ::testing::Values(
        PathCase{ACCOUNT, "/alice/../../etc", NETWORK, false, ""},
        PathCase{ACCOUNT, "/alice/..", NETWORK, false, ""},
        PathCase{ACCOUNT, "/alice/./a", NETWORK, false, ""},
        PathCase{ACCOUNT, "/..", NETWORK, false, ""},
        PathCase{ACCOUNT, "/../alice/a", NETWORK, false, ""},
        PathCase{ACCOUNT, "/SHARED/bob/../../../etc/passwd", NETWORK, false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/..", NETWORK, false, ""},
        PathCase{ACCOUNT, "/alice/docs/..//", NETWORK, false, ""},
        PathCase{ACCOUNT, withNul("/alice/a", "b"), NETWORK, false, ""},
        PathCase{ACCOUNT, withNul("/alice/", "/../x"), NETWORK, false, ""},
        // A network folder name that is not one plain folder name, or that would pour the
        // network tree into another top-level folder, maps nothing.
        PathCase{ACCOUNT, "/EXTERNAL/a", "", false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", "..", false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", ".", false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", "../../tmp", false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", withNul("Net", "x"), false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", "My Files", false, ""},
        PathCase{ACCOUNT, "/EXTERNAL/a", "Shared with Me", false, ""}));

TEST_P(ToRemoteTest, Translates)
{
    const PathCase& c = GetParam();
    EXPECT_EQ(c.expected, CloudPath::translateToRemotePath(c.account, c.input, c.network, c.noExternal));
}

// Local to server is the inverse with a stricter shape. Shared with Me needs two components below
// it and Network Folders needs one, and neither root alone maps. The top-level names match
// case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Ordinary, ToRemoteTest,
    ::testing::Values(
        PathCase{ACCOUNT, "", NETWORK, false, ""},
        PathCase{ACCOUNT, "/", NETWORK, false, ""},
        PathCase{ACCOUNT, "My Files", NETWORK, false, "/alice"},
        PathCase{ACCOUNT, "My Files/", NETWORK, false, "/alice"},
        PathCase{ACCOUNT, "My Files/docs/a.txt", NETWORK, false, "/alice/docs/a.txt"},
        PathCase{ACCOUNT, "/My Files//docs/", NETWORK, true, "/alice/docs"},
        PathCase{ACCOUNT, "my files/x", NETWORK, false, ""},
        PathCase{ACCOUNT, "MY FILES", NETWORK, false, ""},
        PathCase{ACCOUNT, "Shared with Me", NETWORK, false, ""},
        PathCase{ACCOUNT, "Shared with Me/x", NETWORK, false, ""},
        PathCase{ACCOUNT, "Shared with Me/x/y", NETWORK, false, "/SHARED/x/y"},
        PathCase{ACCOUNT, "Shared with Me/x/y/z.txt", NETWORK, true, "/SHARED/x/y/z.txt"},
        PathCase{ACCOUNT, "Shared With Me/x/y", NETWORK, false, ""},
        PathCase{ACCOUNT, "Network Folders", NETWORK, false, ""},
        PathCase{ACCOUNT, "Network Folders/a", NETWORK, false, "/EXTERNAL/a"},
        PathCase{ACCOUNT, "Network Folders/a/b.txt", NETWORK, false, "/EXTERNAL/a/b.txt"},
        PathCase{ACCOUNT, "Network Folders", NETWORK, true, ""},
        PathCase{ACCOUNT, "Network Folders/a", NETWORK, true, ""},
        PathCase{ACCOUNT, "network folders/a", NETWORK, false, ""},
        PathCase{ACCOUNT, "Other/x", NETWORK, false, ""}));

// The account must be one plain name because it is spliced into the server path. When the network
// folder is itself named My Files, the account mapping still wins.
INSTANTIATE_TEST_SUITE_P(
    Hostile, ToRemoteTest,
    ::testing::Values(
        PathCase{ACCOUNT, "My Files/../../etc", NETWORK, false, ""},
        PathCase{ACCOUNT, "My Files/.", NETWORK, false, ""},
        PathCase{ACCOUNT, "My Files/..", NETWORK, false, ""},
        PathCase{ACCOUNT, "Shared with Me/x/../y/z", NETWORK, false, ""},
        PathCase{ACCOUNT, "Network Folders/..", NETWORK, false, ""},
        PathCase{ACCOUNT, "../My Files/x", NETWORK, false, ""},
        PathCase{ACCOUNT, withNul("My Files/a", "b"), NETWORK, false, ""},
        // The account is spliced into the server path, so it has to be one plain name.
        PathCase{"", "My Files/x", NETWORK, false, ""},
        PathCase{"bob/../carol", "My Files/x", NETWORK, false, ""},
        PathCase{"..", "My Files/x", NETWORK, false, ""},
        // A network folder named like another top-level folder never takes its place.
        PathCase{ACCOUNT, "My Files/x", "My Files", false, "/alice/x"},
        PathCase{ACCOUNT, "../x", "..", false, ""}));

// What the server sends comes back unchanged (up to stray separators) after a trip through
// the local form; the sync cycle depends on that to address uploads.
TEST(CloudPathTest, ServerPathsSurviveRoundTrip)
{
    // Each server path is paired with its form after the round trip: doubled, leading and trailing
    // slashes collapse, and nothing else changes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/alice", "/alice"},
        {"/alice/docs/a.txt", "/alice/docs/a.txt"},
        {"//alice/docs//a.txt/", "/alice/docs/a.txt"},
        {"/SHARED/bob/projects/x.odt", "/SHARED/bob/projects/x.odt"},
        {"/EXTERNAL/share", "/EXTERNAL/share"},
        {"/EXTERNAL/share/deep/f", "/EXTERNAL/share/deep/f"},
    };
    for (const auto& [server, normal] : cases) {
        const std::string local = CloudPath::translateToLocalPath(ACCOUNT, server, NETWORK, false);
        // An empty local form would make the round trip compare two empty strings, so each case
        // must map first.
        ASSERT_FALSE(local.empty()) << server;
        EXPECT_EQ(normal, CloudPath::translateToRemotePath(ACCOUNT, local, NETWORK, false)) << server;
    }
}

TEST(CloudPathTest, SeparatorConversionsAreIdentityOnLinux)
{
    // Both conversions return the input unchanged, backslashes, doubled slashes and an embedded
    // NUL included.
    for (const std::string& path : {std::string(), std::string("/"), std::string("My Files/a\\b/c"),
                                   std::string("//x//"), withNul("a", "b")}) {
        EXPECT_EQ(path, CloudPath::convertToStdPath(path));
        EXPECT_EQ(path, CloudPath::convertToNativePath(path));
    }
}

TEST(CloudPathTest, SafePathRejectsDotComponentsAndNul)
{
    // Names that only start or end with dots, or are three dots, are safe; only components exactly
    // . or .., or a NUL, make a path unsafe.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},           {"/", true},          {"//a//b/", true},      {"/a/.b/c..", true},
        {"/a/.../b", true},   {"..", false},        {".", false},           {"/a/../b", false},
        {"/a/./b", false},    {"a/..", false},      {"../a", false},        {withNul("/a", "/b"), false},
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(safe, CloudPath::isSafePath(path)) << path;
}
