#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace EngineTest {

// A chain of folders below `parent` whose full path passes the system's path limit, so that the
// deepest cannot be watched: made one level at a time relative to the one above, as nothing can
// name the deepest by its whole path. Removed with the object (rm works relative to each folder;
// a recursive removal by whole paths does not).
class TooDeepFolderChain {
public:
    explicit TooDeepFolderChain(const std::string& parent) : top_(parent + "/" + kName) {}
    ~TooDeepFolderChain() { std::system(("rm -rf '" + top_ + "'").c_str()); }
    TooDeepFolderChain(const TooDeepFolderChain&) = delete;
    TooDeepFolderChain& operator=(const TooDeepFolderChain&) = delete;

    // Call with ASSERT_NO_FATAL_FAILURE.
    void make() const
    {
        int fd = ::open(top_.substr(0, top_.size() - kName.size() - 1).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int level = 0; level < 25; ++level) {
            ASSERT_EQ(::mkdirat(fd, kName.c_str(), 0755), 0);
            const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
        }
        ::close(fd);
    }

private:
    inline static const std::string kName = std::string(200, 'd');
    std::string top_;
};

} // namespace EngineTest
