// The whole two-way cycle on one file, as two places live it: what each side does between two
// rounds (nothing, create, edit, an edit of the same size, delete, rename, move to another
// folder), in every pairing. Once against the server as another device or the web changes it,
// once between two computers of the account. Each case states what the server and the
// computer that synced last show, byte for byte, and that no version was lost: where both
// sides changed the file the user's version stays under its name and the other one lies beside
// it as a conflict copy.
#include "TwoClientFixture.h"

#include <ostream>

namespace EngineTest {
namespace {

enum class Act { Nothing, Create, Edit, SameSize, Delete, Rename, Move };

const char* nameOf(Act act)
{
    switch (act) {
    case Act::Nothing: return "Nothing";
    case Act::Create: return "Create";
    case Act::Edit: return "Edit";
    case Act::SameSize: return "SameSizeEdit";
    case Act::Delete: return "Delete";
    case Act::Rename: return "Rename";
    case Act::Move: return "Move";
    }
    return "?";
}

// The one file both sides act on, the folder beside it, and what each side writes: "R" is the
// side whose change reaches the server first, "L" the computer that syncs after it.
// A second file in its folder: deleting the one file is not emptying the folder (which waits for
// the user's approval, see TwoWayCycleTest).
const std::string kFile = "A/f.txt";
const Files K{{"A/other.txt", "other"}, {"B/keep.txt", "keep"}};
const Files kStart = plus(K, {{kFile, "base"}});

std::string edited(char side) { return std::string(1, side) + " edit, longer"; }
std::string sameSize(char side) { return std::string(4, side); }
std::string created(char side) { return std::string(1, side) + " new"; }
std::string renamed(char side) { return std::string("A/f-") + side + ".txt"; }

template <typename Tree>
void perform(const Tree& tree, Act act, char side)
{
    switch (act) {
    case Act::Nothing: break;
    case Act::Create: tree.put("A/new.txt", created(side)); break;
    case Act::Edit: tree.put(kFile, edited(side)); break;
    case Act::SameSize: tree.put(kFile, sameSize(side)); break;
    case Act::Delete: tree.remove(kFile); break;
    case Act::Rename: tree.move(kFile, renamed(side)); break;
    case Act::Move: tree.move(kFile, "B/f.txt"); break;
    }
}

struct Case {
    Act remote;
    Act local;
    Files server;     // the server, and every computer without pending changes
    Files localExtra; // on the computer that synced last, besides the server's files (conflict
                      // copies as "(Conflict)"); a path of the server here overrides its content
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << nameOf(c.remote) << "_vs_" << nameOf(c.local); }

const std::string kCopy = "A/f(Conflict).txt";

// The cases, row by row: what the remote side did, then each thing the computer did.
const std::vector<Case> kCases = {
    // The other side did nothing: the computer's change arrives on the server.
    {Act::Nothing, Act::Nothing, kStart, {}},
    {Act::Nothing, Act::Create, plus(kStart, {{"A/new.txt", created('L')}}), {}},
    {Act::Nothing, Act::Edit, plus(K, {{kFile, edited('L')}}), {}},
    {Act::Nothing, Act::SameSize, plus(K, {{kFile, sameSize('L')}}), {}},
    {Act::Nothing, Act::Delete, K, {}},
    {Act::Nothing, Act::Rename, plus(K, {{renamed('L'), "base"}}), {}},
    {Act::Nothing, Act::Move, plus(K, {{"B/f.txt", "base"}}), {}},
    // A new file on the server; the same name made here too keeps both.
    {Act::Create, Act::Nothing, plus(kStart, {{"A/new.txt", created('R')}}), {}},
    {Act::Create, Act::Create, plus(kStart, {{"A/new.txt", created('R')}}),
     {{"A/new.txt", created('L')}, {"A/new(Conflict).txt", created('R')}}},
    {Act::Create, Act::Edit, plus(K, {{kFile, edited('L')}, {"A/new.txt", created('R')}}), {}},
    {Act::Create, Act::SameSize, plus(K, {{kFile, sameSize('L')}, {"A/new.txt", created('R')}}), {}},
    {Act::Create, Act::Delete, plus(K, {{"A/new.txt", created('R')}}), {}},
    {Act::Create, Act::Rename, plus(K, {{renamed('L'), "base"}, {"A/new.txt", created('R')}}), {}},
    {Act::Create, Act::Move, plus(K, {{"B/f.txt", "base"}, {"A/new.txt", created('R')}}), {}},
    // An edit on the server: an edit here too keeps both; a delete, rename or move here keeps
    // the edited file under its name.
    {Act::Edit, Act::Nothing, plus(K, {{kFile, edited('R')}}), {}},
    {Act::Edit, Act::Create, plus(K, {{kFile, edited('R')}, {"A/new.txt", created('L')}}), {}},
    {Act::Edit, Act::Edit, plus(K, {{kFile, edited('R')}}), {{kFile, edited('L')}, {kCopy, edited('R')}}},
    {Act::Edit, Act::SameSize, plus(K, {{kFile, edited('R')}}), {{kFile, sameSize('L')}, {kCopy, edited('R')}}},
    {Act::Edit, Act::Delete, plus(K, {{kFile, edited('R')}}), {}},
    {Act::Edit, Act::Rename, plus(K, {{kFile, edited('R')}, {renamed('L'), "base"}}), {}},
    {Act::Edit, Act::Move, plus(K, {{kFile, edited('R')}, {"B/f.txt", "base"}}), {}},
    // The same with an edit that keeps the size.
    {Act::SameSize, Act::Nothing, plus(K, {{kFile, sameSize('R')}}), {}},
    {Act::SameSize, Act::Create, plus(K, {{kFile, sameSize('R')}, {"A/new.txt", created('L')}}), {}},
    {Act::SameSize, Act::Edit, plus(K, {{kFile, sameSize('R')}}), {{kFile, edited('L')}, {kCopy, sameSize('R')}}},
    {Act::SameSize, Act::SameSize, plus(K, {{kFile, sameSize('R')}}), {{kFile, sameSize('L')}, {kCopy, sameSize('R')}}},
    {Act::SameSize, Act::Delete, plus(K, {{kFile, sameSize('R')}}), {}},
    {Act::SameSize, Act::Rename, plus(K, {{kFile, sameSize('R')}, {renamed('L'), "base"}}), {}},
    {Act::SameSize, Act::Move, plus(K, {{kFile, sameSize('R')}, {"B/f.txt", "base"}}), {}},
    // A delete on the server: an edit made here survives it.
    {Act::Delete, Act::Nothing, K, {}},
    {Act::Delete, Act::Create, plus(K, {{"A/new.txt", created('L')}}), {}},
    {Act::Delete, Act::Edit, plus(K, {{kFile, edited('L')}}), {}},
    {Act::Delete, Act::SameSize, plus(K, {{kFile, sameSize('L')}}), {}},
    {Act::Delete, Act::Delete, K, {}},
    {Act::Delete, Act::Rename, plus(K, {{renamed('L'), "base"}}), {}},
    {Act::Delete, Act::Move, plus(K, {{"B/f.txt", "base"}}), {}},
    // A rename on the server: an edit here stays where it was made, the renamed file arrives.
    {Act::Rename, Act::Nothing, plus(K, {{renamed('R'), "base"}}), {}},
    {Act::Rename, Act::Create, plus(K, {{renamed('R'), "base"}, {"A/new.txt", created('L')}}), {}},
    {Act::Rename, Act::Edit, plus(K, {{renamed('R'), "base"}, {kFile, edited('L')}}), {}},
    {Act::Rename, Act::SameSize, plus(K, {{renamed('R'), "base"}, {kFile, sameSize('L')}}), {}},
    {Act::Rename, Act::Delete, plus(K, {{renamed('R'), "base"}}), {}},
    {Act::Rename, Act::Rename, plus(K, {{renamed('R'), "base"}, {renamed('L'), "base"}}), {}},
    {Act::Rename, Act::Move, plus(K, {{renamed('R'), "base"}, {"B/f.txt", "base"}}), {}},
    // A move into the other folder on the server; the same move here meets it.
    {Act::Move, Act::Nothing, plus(K, {{"B/f.txt", "base"}}), {}},
    {Act::Move, Act::Create, plus(K, {{"B/f.txt", "base"}, {"A/new.txt", created('L')}}), {}},
    {Act::Move, Act::Edit, plus(K, {{"B/f.txt", "base"}, {kFile, edited('L')}}), {}},
    {Act::Move, Act::SameSize, plus(K, {{"B/f.txt", "base"}, {kFile, sameSize('L')}}), {}},
    {Act::Move, Act::Delete, plus(K, {{"B/f.txt", "base"}}), {}},
    {Act::Move, Act::Rename, plus(K, {{"B/f.txt", "base"}, {renamed('L'), "base"}}), {}},
    {Act::Move, Act::Move, plus(K, {{"B/f.txt", "base"}}), {}},
};

// The versions that must survive: what either side wrote, and the start unless a side deleted it.
std::vector<std::string> versionsOf(const Case& c)
{
    std::vector<std::string> versions;
    for (const auto& [act, side] : {std::make_pair(c.remote, 'R'), std::make_pair(c.local, 'L')}) {
        if (act == Act::Edit)
            versions.push_back(edited(side));
        else if (act == Act::SameSize)
            versions.push_back(sameSize(side));
        else if (act == Act::Create)
            versions.push_back(created(side));
    }
    if (c.remote != Act::Delete && c.local != Act::Delete && c.remote != Act::Edit && c.remote != Act::SameSize &&
        c.local != Act::Edit && c.local != Act::SameSize)
        versions.push_back("base");
    return versions;
}

class OneFileBothSides : public TwoClientFixture, public ::testing::WithParamInterface<Case> {
protected:
    // The server's files, what the computer that synced last shows, and no version lost there.
    void expectOutcome(const SyncClient& last)
    {
        const Case& c = GetParam();
        EXPECT_EQ(remote.files(), c.server);
        EXPECT_EQ(withPlainConflictNames(last.tree.files()), plus(c.server, c.localExtra));
        Files everything = remote.files();
        for (const auto& [path, content] : last.tree.files())
            everything[path + "@local"] = content;
        for (const std::string& version : versionsOf(c)) {
            bool found = false;
            for (const auto& [path, content] : everything)
                found = found || content == version;
            EXPECT_TRUE(found) << "the version \"" << version << "\" is lost";
        }
    }
};

// The computer against the server, which another device or the web changed.
TEST_P(OneFileBothSides, AgainstTheServer)
{
    const Case& c = GetParam();
    startWith(kStart);

    perform(remote, c.remote, 'R');
    perform(b->tree, c.local, 'L');
    sync(*b);

    expectOutcome(*b);
    // The other computer, which changed nothing, comes to show just what the server has.
    sync(*a);
    EXPECT_EQ(a->tree.files(), remote.files());
    expectSettled();
}

using OneFileTwoComputers = OneFileBothSides;

// Two computers: A's change reaches the server first, then B's meets it; A syncs once more.
TEST_P(OneFileTwoComputers, AgainstEachOther)
{
    const Case& c = GetParam();
    startWith(kStart);

    perform(a->tree, c.remote, 'R');
    perform(b->tree, c.local, 'L');
    sync(*a);
    sync(*b);
    sync(*a);

    expectOutcome(*b);
    EXPECT_EQ(a->tree.files(), remote.files());
    expectSettled();
}

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(nameOf(info.param.remote)) + "_vs_" + nameOf(info.param.local);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneFileBothSides, ::testing::ValuesIn(kCases), caseName);
INSTANTIATE_TEST_SUITE_P(Cases, OneFileTwoComputers, ::testing::ValuesIn(kCases), caseName);

} // namespace
} // namespace EngineTest
