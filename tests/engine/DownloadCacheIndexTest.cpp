// What the download cache may reuse: only the same version of the same item.

#include <DownloadCacheIndex.h>

#include <Poco/UUIDGenerator.h>

#include <gtest/gtest.h>

using Ombrix::Sync::DownloadCacheIndex;

TEST(DownloadCacheIndex, HoldsOnlyTheSameVersionOfTheSameItem)
{
    const Poco::UUID id = Poco::UUIDGenerator::defaultGenerator().createRandom();
    const Poco::UUID other = Poco::UUIDGenerator::defaultGenerator().createRandom();
    DownloadCacheIndex index;
    // An empty index holds nothing.
    EXPECT_FALSE(index.holds("/c/My Files/a.txt", id, 3, 10)) << "an unknown file is never trusted";
    index.remember("/c/My Files/a.txt", id, 3, 10);
    EXPECT_TRUE(index.holds("/c/My Files/a.txt", id, 3, 10));
    // A match needs the path, the item id, the version and the size all to be equal; each of these
    // checks changes one of them.
    EXPECT_FALSE(index.holds("/c/My Files/a.txt", id, 4, 10)) << "a newer version of the same size";
    EXPECT_FALSE(index.holds("/c/My Files/a.txt", other, 3, 10)) << "another item at that path";
    EXPECT_FALSE(index.holds("/c/My Files/a.txt", id, 3, 11));

    index.remember("/c/My Files/d/b.txt", id, 1, 1);
    index.remember("/c/My Files/dx/c.txt", id, 1, 1);
    // forgetBelow treats its argument as a folder rather than a string prefix, so "/c/My Files/dx"
    // survives the removal of "/c/My Files/d".
    index.forgetBelow("/c/My Files/d");
    EXPECT_FALSE(index.holds("/c/My Files/d/b.txt", id, 1, 1));
    EXPECT_TRUE(index.holds("/c/My Files/dx/c.txt", id, 1, 1)) << "a sibling sharing the prefix stays";
    // forget drops a single path.
    index.forget("/c/My Files/a.txt");
    EXPECT_FALSE(index.holds("/c/My Files/a.txt", id, 3, 10));
}
