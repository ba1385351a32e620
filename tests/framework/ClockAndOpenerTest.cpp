/*
 * Checks the replaceable clock and desktop opener from the outside. ManualClock waits move only
 * its own time, SystemClock waits really sleep but end when a stop flag is raised, and
 * Clock::install and DesktopOpener::install swap what current() returns until nullptr restores the
 * default. The XdgOpener tests put a script named xdg-open first on PATH. The script logs every
 * argument it receives, so each test can check exactly what the opener passed.
 */
#include "Clock.h"
#include "DesktopOpener.h"
#include "Util.h"

#include "TempDir.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace Ombrix;

TEST(ManualClock, WaitsAdvanceItsOwnTimeAndReturnAtOnce)
{
    // Seconds times 1000000 gives the microseconds that Poco::Timestamp counts in.
    const Poco::Timestamp start(Poco::Timestamp::TimeVal(1700000000) * 1000000);
    ManualClock clock(start);
    EXPECT_EQ(clock.now(), start);

    // A day of waiting costs no real time.
    EXPECT_FALSE(clock.waitFor(86400L * 1000, nullptr));
    EXPECT_EQ(clock.now() - start, Poco::Timestamp::TimeDiff(86400) * 1000000);
    clock.advance(5);
    EXPECT_EQ(clock.now() - start, Poco::Timestamp::TimeDiff(86400) * 1000000 + 5);
    clock.set(start);
    EXPECT_EQ(clock.now(), start);

    std::atomic<bool> stop{true};
    // With the flag already raised, the wait returns true at once. It is still counted by
    // waitCount, which therefore reads 2.
    EXPECT_TRUE(clock.waitFor(1000, &stop));
    EXPECT_EQ(clock.now(), start);   // a stopped wait does not pass time
    EXPECT_EQ(clock.waitCount(), 2);
}

TEST(ManualClock, SettingTheWallTimeLeavesTheMonotonicTimeAlone)
{
    ManualClock clock;
    const Poco::Timestamp::TimeVal start = clock.monotonicMicros();
    clock.waitFor(1000, nullptr);
    clock.advance(5);
    // A 1000 ms wait plus 5 microseconds gives 1000005 microseconds of monotonic time.
    EXPECT_EQ(clock.monotonicMicros() - start, 1000005);
    // Setting the wall time back two hours and then advancing by -10 both leave the monotonic time
    // where it was.
    clock.set(clock.now() - Poco::Timestamp::TimeDiff(7200) * 1000000);
    clock.advance(-10);
    EXPECT_EQ(clock.monotonicMicros() - start, 1000005) << "the monotonic time never goes back";

    SystemClock real;
    const Poco::Timestamp::TimeVal first = real.monotonicMicros();
    real.waitFor(2, nullptr);
    // A real 2 ms wait must show at least 2000 microseconds on the monotonic clock.
    EXPECT_GE(real.monotonicMicros() - first, 2000);
}

TEST(Clock, InstalledClockIsCurrentUntilRemoved)
{
    auto manual = std::make_shared<ManualClock>(Poco::Timestamp(0));
    Clock::install(manual);
    EXPECT_EQ(&Clock::current(), manual.get());
    EXPECT_EQ(Clock::current().now(), Poco::Timestamp(0));
    Clock::install(nullptr);
    EXPECT_NE(dynamic_cast<SystemClock*>(&Clock::current()), nullptr);

    // A reference taken before the swap stays usable.
    Clock& held = Clock::current();
    Clock::install(std::make_shared<ManualClock>());
    Clock::install(nullptr);
    // The held reference points at the default clock taken before the installs and must still
    // answer afterwards.
    EXPECT_GT(held.now().epochMicroseconds(), 0);
}

TEST(SystemClock, WaitEndsWhenTheStopFlagIsRaised)
{
    SystemClock clock;
    std::atomic<bool> stop{false};
    // Waits of zero or negative length return false at once, even with a flag that is not raised.
    EXPECT_FALSE(clock.waitFor(0, &stop));
    EXPECT_FALSE(clock.waitFor(-5, nullptr));

    // A wait far longer than the test may take: it only ends through the flag.
    std::thread raiser([&stop] { stop = true; });
    EXPECT_TRUE(clock.waitFor(10L * 60 * 1000, &stop));
    raiser.join();
}

TEST(RecordingOpener, RecordsWhatWouldBeOpened)
{
    auto recorder = std::make_shared<RecordingOpener>();
    DesktopOpener::install(recorder);
    EXPECT_TRUE(Util::launchDefaultBrowser("https://example.invalid/a b"));
    EXPECT_TRUE(Util::launchDefaultBrowser("/home/user/My Files"));
    recorder->setResult(false);
    EXPECT_FALSE(Util::launchDefaultBrowser("/x"));
    DesktopOpener::install(nullptr);
    // The failed call is recorded too, in the order the calls were made.
    EXPECT_EQ(recorder->opened(),
              (std::vector<std::string>{"https://example.invalid/a b", "/home/user/My Files", "/x"}));
    // After nullptr is installed, the default opener is an XdgOpener again.
    EXPECT_NE(dynamic_cast<XdgOpener*>(&DesktopOpener::current()), nullptr);
    recorder->clear();
    EXPECT_TRUE(recorder->opened().empty());
}

namespace {

// Puts a stand-in "xdg-open" first on PATH for the test's duration.
class FakeXdgOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldPath = Poco::Environment::get("PATH", "");
        log = dir / "args.log";
        // Each argument on its own line, exactly as received; the stand-in itself is a script,
        // the opener under test never is.
        TestSupport::writeFile(dir / "bin/xdg-open",
                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + ".tmp'; done\n"
                               "/bin/mv '" + log + ".tmp' '" + log + "'\n");
        ::chmod((dir / "bin/xdg-open").c_str(), 0755);
    }
    void TearDown() override { Poco::Environment::set("PATH", oldPath); }

    // Condition wait with a time-out: the child runs on its own.
    std::string waitForLog()
    {
        // Polls for up to 1000 times 10 ms, about ten seconds. The script renames its temporary
        // file only after its last argument, so the log appears complete or not at all.
        for (int i = 0; i < 1000 && !Poco::File(log).exists(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Poco::File(log).exists() ? TestSupport::readFile(log) : std::string("<no call>");
    }

    TestSupport::TempDir dir;
    std::string oldPath;
    std::string log;
};

} // namespace

TEST_F(FakeXdgOpen, PassesThePathAsOneArgumentWithoutAShell)
{
    Poco::Environment::set("PATH", dir / "bin");
    // The name holds a quote, $(...), backticks and &. A shell would run touch and create "pwned",
    // and would split the name into several log lines.
    const std::string hostile = dir / "My Files/it's $(touch pwned); `id` & more.txt";
    XdgOpener opener;
    ASSERT_TRUE(opener.open(hostile));
    EXPECT_EQ(waitForLog(), hostile + "\n");
    EXPECT_FALSE(Poco::File(dir / "pwned").exists());
}

TEST_F(FakeXdgOpen, ANameLikeAnOptionIsNeverTakenForOne)
{
    Poco::Environment::set("PATH", dir / "bin");
    XdgOpener opener;
    ASSERT_TRUE(opener.open("--version"));
    // A name that starts with a dash reaches xdg-open with "./" in front, so it is read as a path.
    EXPECT_EQ(waitForLog(), "./--version\n");
}

TEST_F(FakeXdgOpen, MissingProgramOrEmptyPathFails)
{
    // PATH points to a folder with no xdg-open, so open fails. An empty path fails without running
    // the script, which the missing log confirms.
    Poco::Environment::set("PATH", dir / "empty");
    XdgOpener opener;
    EXPECT_FALSE(opener.open("/tmp"));
    Poco::Environment::set("PATH", dir / "bin");
    EXPECT_FALSE(opener.open(""));
    EXPECT_FALSE(Poco::File(log).exists());
}
