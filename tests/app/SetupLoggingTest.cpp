/*
 * Tests setupLogging, which points Poco loggers, both those obtained before it and those obtained
 * after, at syncclient.log in a given folder, at a priority chosen by a level word. Each test sets
 * up logging into a temp folder, writes through Poco loggers and reads the file back. Together
 * they check priority filtering, the line format, the file mode, appending, rotation and the
 * escaping of control characters. TearDown calls AppTest::silenceLogging after every test, and
 * tests that need the complete file call it before reading.
 */
#include "SetupLogging.h"

#include "LogLineFormatter.h"

#include "AppTestSupport.h"

#include <Poco/File.h>
#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <unistd.h>

using namespace Ombrix::Sync;
using TestSupport::readFile;
using TestSupport::TempDir;

namespace {

class SetupLoggingTest : public ::testing::Test {
protected:
    void TearDown() override { AppTest::silenceLogging(); }
    std::string logPath() const { return dir / "syncclient.log"; }
    TempDir dir;
};

// Each row gives a level word, the Poco priority expected from it, and whether information and
// debug messages reach the file.
struct LevelCase {
    std::string word;
    int priority;
    bool informationReaches;
    bool debugReaches;
};

TEST_F(SetupLoggingTest, LevelWordSetsThePriorityOfEveryLoggerMadeBeforeOrAfter)
{
    // An unknown word and an empty word both fall back to priority 8, the same as trace and the
    // most verbose level.
    const LevelCase cases[] = {
        {"fatal", 1, false, false},       {"critical", 2, false, false}, {"error", 3, false, false},
        {"warning", 4, false, false},     {"notice", 5, false, false},   {"information", 6, true, false},
        {"debug", 7, true, true},         {"trace", 8, true, true},      {"nonsense", 8, true, true},
        {"", 8, true, true},
    };
    // A module logger obtained before the set-up, as static loggers of other parts are.
    Poco::Logger& early = Poco::Logger::get("EarlyModuleForLoggingTest");
    for (const auto& c : cases) {
        SCOPED_TRACE("word '" + c.word + "'");
        EXPECT_EQ(c.priority, logPriorityFromWord(c.word));
        // Each case gets a fresh folder, so it reads only its own log file.
        TempDir folder;
        setupLogging(folder.path(), c.word);
        early.information("early info line");
        early.debug("early debug line");
        Poco::Logger::get("LaterModuleForLoggingTest").error("later error line");
        const std::string text = readFile(folder / "syncclient.log");
        // The startup line appears exactly where information messages do, so it must be written at
        // information level.
        EXPECT_EQ(c.informationReaches, text.find("CLIENT LOG STARTUP") != std::string::npos);
        EXPECT_EQ(c.informationReaches, text.find("early info line") != std::string::npos);
        EXPECT_EQ(c.debugReaches, text.find("early debug line") != std::string::npos);
        // An error passes whenever the priority is at least 3, which means only fatal and critical
        // drop it.
        EXPECT_EQ(c.priority >= 3, text.find("later error line") != std::string::npos);
        // Logging is reset each round, before the next case sets it up again in its own folder.
        AppTest::silenceLogging();
    }
}

TEST_F(SetupLoggingTest, LinesCarryLocalTimeThreadAndPriorityAndTheFileIsPrivate)
{
    setupLogging(dir.path(), "trace");
    Poco::Logger::get("Sync").warning("a warning line");
    const std::string text = readFile(logPath());
    // A line is expected to hold three two-digit date fields, then the time with milliseconds, the
    // thread id in brackets, a one-letter priority between colons, and the message.
    const std::regex line(R"((^|\n)\d\d-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} \[\d+\] :W: a warning line\n)");
    EXPECT_TRUE(std::regex_search(text, line)) << text;
    // 0600 means read and write for the owner only.
    EXPECT_EQ(0600u, AppTest::modeOf(logPath()));
}

TEST_F(SetupLoggingTest, SecondStartAppendsToTheEarlierLog)
{
    TestSupport::writeFile(logPath(), "line of an earlier run\n");
    setupLogging(dir.path(), "information");
    Poco::Logger::root().information("line of this run");
    const std::string text = readFile(logPath());
    // The earlier run's line must still start the file, so setup appends rather than truncating.
    EXPECT_EQ(0u, text.find("line of an earlier run\n"));
    EXPECT_NE(std::string::npos, text.find("line of this run"));
}

TEST_F(SetupLoggingTest, UnusableLogLeavesTheRunWithoutALogAndWithoutAnError)
{
    // A folder where the file should be cannot be opened by anyone, root included.
    Poco::File(logPath()).createDirectories();
    // Neither the setup nor later logging may throw, and the directory must stay where it is.
    EXPECT_NO_THROW(setupLogging(dir.path(), "trace"));
    EXPECT_NO_THROW(Poco::Logger::root().information("goes nowhere"));
    EXPECT_TRUE(Poco::File(logPath()).isDirectory());

    TempDir missing;
    // A log folder that does not exist is not created by setup.
    EXPECT_NO_THROW(setupLogging(missing / "no/such/folder", "trace"));
    EXPECT_FALSE(Poco::File(missing / "no").exists());
}

TEST_F(SetupLoggingTest, ReadOnlyLogIsLeftAlone)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write to a read-only file";
    TestSupport::writeFile(logPath(), "kept\n");
    // With the file read-only, setup must neither throw nor change the file's content.
    Poco::File(logPath()).setReadOnly(true);
    EXPECT_NO_THROW(setupLogging(dir.path(), "trace"));
    Poco::Logger::root().information("not written");
    EXPECT_EQ("kept\n", readFile(logPath()));
}

TEST_F(SetupLoggingTest, FileRotatesAtTenMegabytes)
{
    setupLogging(dir.path(), "information");
    const std::string chunk(1000, 'x');
    Poco::Logger& logger = Poco::Logger::get("Sync");
    // 10700 lines of 1000 characters each, plus their prefixes, pass 10 MiB (10,485,760 bytes)
    // once. The result is exactly one archive of at least 10 MiB, with a remainder under 1 MiB in
    // the live file.
    for (int i = 0; i < 10700; ++i)
        logger.information(chunk);
    AppTest::silenceLogging();
    std::vector<std::string> archived;
    for (const auto& name : TestSupport::listFolder(dir.path()))
        if (name != "syncclient.log")
            archived.push_back(name);
    ASSERT_EQ(1u, archived.size());
    // The archive's name starts with the log file's name followed by a dot.
    EXPECT_EQ(0u, archived.front().find("syncclient.log."));
    EXPECT_GE(Poco::File(dir / archived.front()).getSize(), 10u * 1024 * 1024);
    EXPECT_LT(Poco::File(logPath()).getSize(), 1024u * 1024);
}

TEST_F(SetupLoggingTest, ControlCharactersOfEveryLoggerAreEscapedSoEachMessageIsOneLine)
{
    setupLogging(dir.path(), "information");
    // The NUL is appended on its own because a string literal would end at it. The expected text
    // below shows each control byte escaped and the remaining multibyte text kept as it is.
    const std::string raw = std::string("a\nb\rc\td") + '\0' + "e\x1B[31m\x7F f\xC2\x85g caf\xC3\xA9 \xC2\xB0";
    Poco::Logger::get("AnyModuleForEscapeTest").warning(raw);
    Poco::Logger::root().error("plain line");
    AppTest::silenceLogging();

    const std::string text = readFile(logPath());
    const std::string escaped = "a\\nb\\rc\\td\\x00e\\x1B[31m\\x7F f\\xC2\\x85g caf\xC3\xA9 \xC2\xB0";
    EXPECT_EQ(escaped, LogLineFormatter::escapeControls(raw));
    // The escaped message must follow the one-letter warning tag and end with a single newline.
    EXPECT_NE(std::string::npos, text.find(":W: " + escaped + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find(":E: plain line\n"));
    EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n')) << "the start line and one line per message";
    EXPECT_EQ(std::string::npos, text.find('\0'));
}

} // namespace
