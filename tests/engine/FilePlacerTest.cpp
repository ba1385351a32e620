// Placing a finished download: in one step, never over a name that must stay free, never through
// a link out of the folder.
#include "TempDir.h"

#include <FilePlacer.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Ombrix::Sync::FilePlacer;

// Reads the whole file in binary mode and returns its bytes unchanged, for comparing contents
// after a placement.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The third argument chooses whether an existing target may be replaced. The same source is then
// placed a second time, after it has already been moved away.
TEST(FilePlacer, ReplacesInOneStepButNeverTakesANameThatMustStayFree)
{
    TestSupport::TempDir dir;
    std::ofstream(dir / "new") << "server";
    std::ofstream(dir / "target") << "user";
    std::string error;

    // When the target must stay free, an existing target gives TargetExists and leaves both files
    // as they were.
    EXPECT_EQ(FilePlacer::place(dir / "new", dir / "target", false, error), FilePlacer::Outcome::TargetExists);
    EXPECT_EQ(readAll(dir / "target"), "user");
    EXPECT_EQ(readAll(dir / "new"), "server");

    EXPECT_EQ(FilePlacer::place(dir / "new", dir / "target", true, error), FilePlacer::Outcome::Placed);
    EXPECT_EQ(readAll(dir / "target"), "server");
    EXPECT_FALSE(Poco::File(dir / "new").exists());

    // The source is gone after the move above, so the call fails with an error that mentions
    // "missing" and leaves the target untouched.
    EXPECT_EQ(FilePlacer::place(dir / "new", dir / "target", true, error), FilePlacer::Outcome::Failed);
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_EQ(readAll(dir / "target"), "server");
}

// Only plain relative paths count as inside: no ".", "..", empty component, leading slash or empty
// string. Folders that do not exist yet are allowed, but a link or a regular file on the way is
// not.
TEST(FilePlacer, PathsStayInsideOnlyWithoutDotsAndWithoutLinksOnTheWay)
{
    TestSupport::TempDir root;
    TestSupport::TempDir outside;
    ::mkdir((root / "real").c_str(), 0755);
    ASSERT_EQ(::symlink(outside.path().c_str(), (root / "link").c_str()), 0);
    std::ofstream(root / "file") << "x";
    const struct {
        std::string rel;
        bool inside;
    } cases[] = {
        {"real/a", true},         {"missing/deeper/a", true}, {"link", true}, // the last part is replaced, not followed
        {"link/a", false},        {"real/../link/a", false},  {"./real/a", false},
        {"real//a", false},       {"/etc/passwd", false},     {"", false},
        {"file/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilePlacer::staysInside(root.path(), c.rel), c.inside) << c.rel;
}

} // namespace
