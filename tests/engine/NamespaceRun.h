#pragma once

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace EngineTest {

// Some tests need to mount a file system or lower the inotify limits. They run again as a
// child of this test program inside a new user and mount namespace, where both stay within the
// child: the machine's own mounts and limits are never touched. The child's half of such a test
// is a DISABLED_ test that runs only there.
class NamespaceRun {
public:
    static bool inChild() { return std::getenv("OMBRIX_TEST_IN_NAMESPACE") != nullptr; }

    static bool available()
    {
        static const bool ok = std::system("unshare --user --map-root-user --mount true >/dev/null 2>&1") == 0;
        return ok;
    }

    // Runs the named test ("Suite.DISABLED_Name") in the child; its output on failure.
    static void run(const std::string& testName)
    {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        exe[n] = '\0';
        const std::string command = "OMBRIX_TEST_IN_NAMESPACE=1 unshare --user --map-root-user --mount '" +
                                    std::string(exe) + "' --gtest_also_run_disabled_tests --gtest_filter='" + testName +
                                    "' 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 4096> buffer{};
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
            output.append(buffer.data(), got);
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    }
};

} // namespace EngineTest

// The parent's half: skips where no namespace can be made.
#define OMBRIX_RUN_IN_NAMESPACE(testName)                                                          \
    do {                                                                                           \
        if (!EngineTest::NamespaceRun::available())                                                \
            GTEST_SKIP() << "no user and mount namespace here";                                   \
        EngineTest::NamespaceRun::run(testName);                                                   \
    } while (false)

// The child's half: runs only inside the namespace.
#define OMBRIX_ONLY_IN_NAMESPACE()                                                                 \
    do {                                                                                           \
        if (!EngineTest::NamespaceRun::inChild())                                                  \
            GTEST_SKIP() << "runs only inside its namespace";                                     \
    } while (false)
