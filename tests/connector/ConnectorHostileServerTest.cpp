// The connector against a hostile server and a bad network: every operation class ends within
// its (injected, short) deadline, reply caps hold, failures have the right kind, and nothing is
// ever written under a download's real name when the download failed.

#include "ConnectorFilesFixture.h"
#include "FakeXmlReply.h"
#include "LogCapture.h"
#include "OmbrixConstants.h"
#include "OmbrixOutcome.h"

#include <Poco/Event.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
using Ombrix::OmbrixOutcome;
namespace S = ConnectorTestSettings;

namespace {

// The deadline injected into connectors here through setTimeoutOverride. The timed tests expect a
// call to take at least this long and less than BOUND.
constexpr std::chrono::milliseconds TIMEOUT(300);
// Far above the time-out, far below anything a hang would take: CI machines are slow.
constexpr std::chrono::milliseconds BOUND(4000);
// For calls that must end long before their deadline.
constexpr std::chrono::milliseconds DISCARD_DEADLINE(180000);
// A third of DISCARD_DEADLINE: a call that read on until its 180 s deadline cannot come in under
// 60 s, so staying under this bound shows the body was dropped early.
constexpr std::chrono::milliseconds DISCARD_BOUND(60000);

// Outcomes are compared by name so that a failing check prints readable names.
std::string outcome(OmbrixOutcome o) { return Ombrix::outcomeName(o); }

// One call of each operation class, against the account's tree.
struct Call {
    std::string name;
    std::string path; // the request path the fault goes on
    // Takes the connector and the temp folder that local files go in, and returns the call's own
    // result.
    std::function<bool(OmbrixConnector&, const std::string& localDir)> run;
};

// The list is built anew on each use, with each entry pairing the path a fault goes on with one
// call. The upload and the chunked upload share "/upload".
std::vector<Call> calls()
{
    const std::string home = "/" + S::ACCOUNT;
    return {
        {"login", Ombrix::OMBRIX_LOGINGUEST_COMMAND, [](OmbrixConnector& c, const std::string&) { return c.Authenticate(false); }},
        {"listing", Ombrix::OMBRIX_GETFILELIST_COMMAND,
         [home](OmbrixConnector& c, const std::string&) {
             // Out-parameters the listing fills; only the return value is checked.
             RecordList entries;
             RecordList meta;
             std::string error;
             return c.getFileList(home, entries, meta, error, 0, false);
         }},
        {"server status", "/core/getsystemstatus",
         [](OmbrixConnector& c, const std::string&) {
             RecordList status;
             return c.getServerStatus(status, true);
         }},
        {"remote commands", Ombrix::OMBRIX_GET_RMC_COMMANDS,
         [](OmbrixConnector& c, const std::string&) {
             RecordList commands;
             return c.getAndAckRmcCommands(commands);
         }},
        {"file operation", Ombrix::OMBRIX_CREATEFOLDER_COMMAND,
         [home](OmbrixConnector& c, const std::string&) { return c.createRemoteFolder("new", home); }},
        {"lock", Ombrix::OMBRIX_LOCK_FILE_COMMAND,
         [home](OmbrixConnector& c, const std::string&) { return c.lockFile(home + "/a.txt", 0); }},
        {"share", Ombrix::OMBRIX_QUICKSHARE,
         [home](OmbrixConnector& c, const std::string&) {
             RecordList shares;
             return c.quickShare(home + "/a.txt", shares);
         }},
        {"download", Ombrix::OMBRIX_DOWNLOADFILE_COMMAND,
         [home](OmbrixConnector& c, const std::string& dir) {
             std::string error;
             // A first and last byte of -1 ask for no range. The target a.txt in the temp folder
             // is the file the tests check stays absent after a failed download.
             return c.downloadFile(home, "a.txt", dir + "/a.txt", error, "explorer", -1, -1);
         }},
        {"upload", "/upload",
         [home](OmbrixConnector& c, const std::string& dir) {
             // The source is written on each run, so it exists whatever an earlier call did.
             TestSupport::writeFile(dir + "/up.txt", "data");
             std::string error;
             return c.uploadFile(home, dir + "/up.txt", error, "explorer", 0);
         }},
        {"chunked upload", "/upload",
         [home](OmbrixConnector& c, const std::string& dir) {
             TestSupport::writeFile(dir + "/up.txt", "data");
             std::string error;
             // Never set, so only the connector itself can stop the upload.
             Poco::Event cancel;
             return c.chunkedUploadFile(home, dir + "/up.txt", error, cancel, "explorer", 2, "");
         }},
    };
}

class Hostile : public ConnectorFiles {
protected:
    Hostile()
    {
        // 16 bytes. The download, lock and share calls use this file, and the download cases below
        // speak of a total of 16.
        putFile(home("a.txt"), "0123456789ABCDEF");
        // Every call in these tests has a 300 ms deadline unless a test overrides it.
        connector->setTimeoutOverride(TIMEOUT);
    }

    // Runs `call` and returns how long it took.
    std::chrono::milliseconds timed(const std::function<void()>& call)
    {
        // steady_clock, so a change to the system clock during the call cannot skew the measured
        // time.
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
};

} // namespace

TEST_F(Hostile, ADripFedReplyEndsEveryOperationAtItsDeadline)
{
    // For each operation class the fault is added and the call timed. The fault is then cleared
    // and the login restored, so the next class starts clean.
    for (const Call& c : calls()) {
        // The whole reply, head included, one byte every 50 ms: each read succeeds, none times out.
        server.faults().add(c.path, FakeFault::drip(50), 3);
        // Starts true, so the check below shows that the call itself returned false.
        bool result = true;
        const auto took = timed([&] { result = c.run(*connector, dir.path()); });
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::TimedOut)) << c.name;
        EXPECT_LT(took, BOUND) << c.name;
        // At least TIMEOUT, so the call ran to its deadline rather than failing early for another
        // reason.
        EXPECT_GE(took, TIMEOUT) << c.name;
        // A download that timed out left no file under its real name.
        EXPECT_FALSE(localExists(local("a.txt"))) << c.name;
        // Cleared before logging in again, so the login is not dripped as well.
        server.faults().clear();
        if (!connector->isAuthenticated()) {
            ASSERT_TRUE(connector->Authenticate(false));
        }
    }
}

// Every call reads a status by its class: an unknown one as the x00 of that class (the HTTP
// library's status type can hold no other), one of 600 or more as no reply at all, never as
// success.
TEST_F(Hostile, EveryCallReadsAnUnknownStatusAsItsClassAndRefusesOneOf600OrMore)
{
    // A call that succeeds changes the server's state (a folder made, a file locked): the 2xx case
    // goes first, on the state every call succeeds on, and must succeed as with a 200.
    const struct {
        // The status line the fake server sends in place of its own.
        const char* line;
        const char* readAs; // a status line the call must end the same with; none: it fails
        bool good;
    } statuses[] = {
        {"HTTP/1.1 299 Odd", nullptr, true},
        {"HTTP/1.1 520 Origin Error", "HTTP/1.1 500 Internal Server Error", false},
        {"HTTP/1.1 599", "HTTP/1.1 500 Internal Server Error", false},
        {"HTTP/1.1 600 Beyond", nullptr, false},
        {"HTTP/1.1 999 Beyond", nullptr, false},
    };
    // Runs one call under a status line and returns its result with its outcome name. Clearing the
    // faults, removing the downloaded file and logging in again afterwards give the next run the
    // same start, apart from server state that a succeeding call changed.
    const auto runWith = [&](const Call& c, const std::string& line) {
        server.faults().add(c.path, FakeFault::withStatusLine(line), 100);
        const bool result = c.run(*connector, dir.path());
        const std::string outcomeName = outcome(connector->getLastOutcome());
        server.faults().clear();
        std::filesystem::remove(local("a.txt"));
        if (!connector->isAuthenticated())
            EXPECT_TRUE(connector->Authenticate(false));
        return std::make_pair(result, outcomeName);
    };
    for (const Call& c : calls()) {
        for (const auto& s : statuses) {
            // For a mapped status the same call then runs under the real one: 520 and 599 must end
            // exactly as with a 500, result and outcome alike. 299 must succeed, and 600 and 999
            // must fail.
            const auto seen = runWith(c, s.line);
            if (s.readAs)
                EXPECT_EQ(seen, runWith(c, s.readAs)) << c.name << ", " << s.line;
            else
                EXPECT_EQ(seen.first, s.good) << c.name << ", " << s.line << ": " << seen.second;
        }
    }
}

TEST_F(Hostile, ATransferBelowTheMinimumRateEndsButASteadyOneMayTakeLongerThanOneTimeOut)
{
    const std::string body(64 * 1024, 'x');
    putFile(home("big.bin"), body);
    std::string error;
    // The head at once, then 4 KiB every 50 ms: well above the minimum rate, yet longer than one
    // time-out in all. It is not cut.
    server.faults().add(Ombrix::OMBRIX_DOWNLOADFILE_COMMAND, FakeFault::drip(50, 4096, 1024));
    // At 4096 bytes per 50 ms the 65536-byte body needs 16 sends, about 800 ms in all. That is
    // well past the 300 ms deadline, yet the download must succeed.
    const auto steady = timed([&] {
        EXPECT_TRUE(connector->downloadFile(home(), "big.bin", local("big.bin"), error, "explorer", -1, -1)) << error;
    });
    EXPECT_GT(steady, TIMEOUT);
    EXPECT_EQ(readLocal(local("big.bin")), body);

    // The head at once, then 16 bytes every 100 ms: the body crawls below the minimum rate.
    server.faults().add(Ombrix::OMBRIX_DOWNLOADFILE_COMMAND, FakeFault::drip(100, 16, 1024));
    // At 16 bytes per 100 ms the same body would need 4096 sends, over six minutes, so the call
    // must give up within BOUND.
    const auto took = timed([&] {
        EXPECT_FALSE(connector->downloadFile(home(), "big.bin", local("slow.bin"), error, "explorer", -1, -1));
    });
    EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::TimedOut)) << error;
    EXPECT_LT(took, BOUND);
    // A different target from the one the steady download wrote; it must not have been created.
    EXPECT_FALSE(localExists(local("slow.bin")));
}

TEST_F(Hostile, BodiesThatAreOnlyDiscardedAreReadOnlyALittle)
{
    struct Case {
        std::string name;
        std::string path;
        int status;
        std::function<bool()> run;
        OmbrixOutcome kind;
    };
    // Out-parameters shared by the cases, which capture them by reference.
    RecordList entries;
    RecordList meta;
    std::string error;
    const std::vector<Case> cases{
        {"listing error page", Ombrix::OMBRIX_GETFILELIST_COMMAND, 500,
         [&] { return connector->getFileList(home(), entries, meta, error, 0, false); }, OmbrixOutcome::Transport},
        {"download refused", Ombrix::OMBRIX_DOWNLOADFILE_COMMAND, 403,
         [&] { return connector->downloadFile(home(), "a.txt", local("a.txt"), error, "", -1, -1); },
         OmbrixOutcome::Refused},
        {"download 401", Ombrix::OMBRIX_DOWNLOADFILE_COMMAND, 401,
         [&] { return connector->downloadFile(home(), "a.txt", local("a.txt"), error, "", -1, -1); },
         OmbrixOutcome::Unauthorized},
        {"upload reply", "/upload", 200,
         [&] {
             // writeLocal creates the source and returns its path.
             return connector->uploadFile(home(), writeLocal("u.txt", "u"), error, "explorer", 0);
         },
         OmbrixOutcome::Refused},
    };
    // Endless, yet each of these is done long before its deadline: a little is read, then the
    // connection is dropped. The deadline is far beyond the bound, which is far beyond any run:
    // only a call that read on until its deadline can miss it.
    connector->setTimeoutOverride(DISCARD_DEADLINE);
    for (const Case& c : cases) {
        // "OK " once, then "still talking " without end, with the case's status and a plain-text
        // type.
        server.faults().add(c.path, FakeFault::endless("OK ", "still talking ", c.status, "text/plain"));
        bool result = true;
        const auto took = timed([&] { result = c.run(); });
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(c.kind)) << c.name;
        EXPECT_LT(took, DISCARD_BOUND) << c.name;
        if (!connector->isAuthenticated()) {
            ASSERT_TRUE(connector->Authenticate(false));
        }
    }

    // The LAN check's root page, endless: no base adopted, promptly.
    server.faults().add("/", FakeFault::endless("<html>", "<p>hello</p>", 200, "text/html"));
    // A fresh connector whose detectLan reads the endless root page.
    OmbrixConnector lanCheck(S::make(server.baseUrl()), true, S::AGENT);
    lanCheck.setTimeoutOverride(DISCARD_DEADLINE);
    const auto took = timed([&] { lanCheck.detectLan(); });
    EXPECT_LT(took, DISCARD_BOUND);
    // The base URL is still the configured one, so nothing was taken from the page.
    EXPECT_EQ(lanCheck.getServerURI(), server.baseUrl());
}

TEST_F(Hostile, RepliesOverACapAreRefusedWithAClearError)
{
    struct Case {
        std::string name;
        FakeFault fault;
        std::string error;
    };
    // 2 MiB, twice the 1048576-byte field cap named in the expected error.
    const std::string hugeName(2 * 1024 * 1024, 'n');
    std::string manyRecords = "<entries>";
    // 600000 empty records, more than the 500000-record cap.
    for (int i = 0; i < 600000; ++i)
        manyRecords += "<entry/>";
    manyRecords += "</entries>";
    const std::vector<Case> cases{
        {"huge field", FakeFault::reply(200, FakeXmlReply("entries").record("entry", {{"name", hugeName}}).str()),
         "a field of the reply is longer than 1048576 bytes"},
        {"many records", FakeFault::reply(200, manyRecords), "the reply holds more than 500000 records"},
        {"endless listing", FakeFault::endless("<entries>", "<entry><name>x</name></entry>"), ""},
    };
    // Far longer than reading the capped replies whole takes on any machine, however busy: the
    // caps, not the deadline, must end these calls. The endless one meets the record cap.
    connector->setTimeoutOverride(std::chrono::milliseconds(180000));
    for (const Case& c : cases) {
        server.faults().add(Ombrix::OMBRIX_GETFILELIST_COMMAND, c.fault);
        // Starts with one record, so the check below can see that a failed call neither cleared
        // nor replaced the list.
        RecordList entries{makeRecordMap()};
        RecordList meta;
        std::string error;
        EXPECT_FALSE(connector->getFileList(home(), entries, meta, error, 0, false)) << c.name;
        EXPECT_EQ(entries.size(), 1u) << c.name << ": the caller's list is left alone";
        // The endless case expects only BadReply and no particular error text.
        if (c.error.empty()) {
            EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::BadReply)) << c.name;
        } else {
            EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::BadReply)) << c.name;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error.substr(0, 200);
        }
    }
}

TEST_F(Hostile, AGzipBombIsStoppedAtTheInflatedSizeCap)
{
    // 1 << 20 is 1048576, the size the error message must name.
    Ombrix::OmbrixReplyLimits limits;
    limits.replyBytes = 1 << 20;
    connector->setReplyLimits(limits);
    // Three seconds, against a bomb that inflates to 64 MiB. The outcome must be BadReply from the
    // 1 MiB cap, not a time-out.
    connector->setTimeoutOverride(std::chrono::milliseconds(3000));
    // 64 MiB of harmless markup in a few hundred kilobytes.
    server.faults().add(Ombrix::OMBRIX_GETFILELIST_COMMAND,
                        FakeFault::gzipBomb("<entries>", "<p/><p/><p/><p/>", 64ll << 20));
    RecordList entries;
    RecordList meta;
    std::string error;
    EXPECT_FALSE(connector->getFileList(home(), entries, meta, error, 0, false));
    EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::BadReply));
    EXPECT_NE(error.find("larger than 1048576 bytes"), std::string::npos) << error;
}

TEST_F(Hostile, AFailingCommandRecordInA200ReplyIsAFailureNeverAnEmptyList)
{
    struct Case {
        std::string name;
        std::string path;
        std::function<bool(RecordList&)> run;
    };
    std::string error;
    RecordList meta;
    const std::vector<Case> cases{
        {"listing", Ombrix::OMBRIX_GETFILELIST_COMMAND,
         [&](RecordList& l) { return connector->getFileList(home(), l, meta, error, 0, false); }},
        {"access details", Ombrix::OMBRIX_GETACCESSDETAILSFORPATH_COMMAND,
         [&](RecordList& l) { return connector->getAccessDetailsForPath(home("a.txt"), l); }},
        {"share", Ombrix::OMBRIX_QUICKSHARE, [&](RecordList& l) { return connector->quickShare(home("a.txt"), l); }},
        {"favourite lists", Ombrix::OMBRIX_GETALLFAVORITELISTS_COMMAND,
         [&](RecordList& l) { return connector->getAllFavoriteLists("1", l); }},
        {"favourites", Ombrix::OMBRIX_GETFAVORITESINLIST_COMMAND,
         [&](RecordList& l) { return connector->getFavoritesInList("1", l); }},
        {"remote commands", Ombrix::OMBRIX_GET_RMC_COMMANDS,
         [&](RecordList& l) { return connector->getAndAckRmcCommands(l); }},
    };
    for (const Case& c : cases) {
        // A 200 reply whose single command record has result "0" and a message. This is a refusal,
        // not an empty result.
        server.faults().add(c.path, FakeFault::reply(200, FakeXmlReply::command("any", "0", "Session expired")));
        // One record in the list, so an untouched list is visible afterwards.
        RecordList list{makeRecordMap()};
        // Read and dropped, since reading the last error clears it. This way a message from an
        // earlier case cannot be mistaken for this call's.
        connector->getLastError();
        EXPECT_FALSE(c.run(list)) << c.name;
        EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::Refused)) << c.name;
        // The listing reports through its error argument with a "Failed getFileList: " prefix, and
        // the others through getLastError. The remote commands call has neither its text nor its
        // list checked.
        if (c.name == "listing") {
            EXPECT_EQ(error, "Failed getFileList: Session expired");
        } else if (c.name != "remote commands") {
            EXPECT_EQ(connector->getLastError(), "Session expired") << c.name;
        }
        if (c.name != "remote commands") {
            EXPECT_EQ(list.size(), 1u) << c.name << ": the caller's list is left alone";
        }
    }
    // The fetch failed, so no acknowledgement was sent for any command.
    EXPECT_EQ(server.requests().countTo(Ombrix::OMBRIX_ACK_RMC_COMMANDS), 0u) << "nothing fetched, nothing acknowledged";
}

TEST_F(Hostile, DownloadsCheckWhatArrivedAgainstWhatWasAsked)
{
    struct Case {
        std::string name;
        FakeFault fault;
        // first and last give the byte range asked for, with -1 for none. expectedSize is the size
        // the caller expects, with -1 for unknown.
        std::int64_t first, last, expectedSize;
        std::string existing; // the target's content before ("" : no file)
        bool ok;
        OmbrixOutcome kind;
    };
    // Builds a reply with the given status, body and Content-Range header.
    auto partial = [](int status, const std::string& body, const std::string& range) {
        return FakeFault::reply(status, body, "application/octet-stream").withHeader("Content-Range", range);
    };
    // For example, the first case asks for no range and gets a 206 with bytes 0-3/16, only 4 of 16
    // bytes, so the result is BadReply and "old" is kept. The second case's range 0-3/4 covers the
    // whole 4-byte file and is accepted.
    const std::vector<Case> cases{
        {"unasked 206 with a larger total", partial(206, "0123", "bytes 0-3/16"), -1, -1, -1, "old", false,
         OmbrixOutcome::BadReply},
        {"unasked 206 covering the whole file", partial(206, "0123", "bytes 0-3/4"), -1, -1, -1, "", true,
         OmbrixOutcome::Ok},
        {"206 whose body is shorter than its range", partial(206, "0123", "bytes 0-15/16"), -1, -1, -1, "old",
         false, OmbrixOutcome::Incomplete},
        {"206 without Content-Range", FakeFault::reply(206, "0123", "application/octet-stream"), 0, 3, -1, "....",
         false, OmbrixOutcome::BadReply},
        {"206 shorter than the open range asked", partial(206, "45", "bytes 4-5/16"), 4, -1, -1, "................",
         false, OmbrixOutcome::BadReply},
        {"206 with another total than expected", partial(206, "0123", "bytes 0-3/4"), -1, -1, 16, "", false,
         OmbrixOutcome::BadReply},
        {"close-delimited body cut, size known", FakeFault::closeDelimited(10), -1, -1, 16, "old", false,
         OmbrixOutcome::Incomplete},
        {"close-delimited body whole, size known", FakeFault::closeDelimited(), -1, -1, 16, "old", true,
         OmbrixOutcome::Ok},
        {"announced length other than expected", FakeFault(), -1, -1, 15, "old", false, OmbrixOutcome::Incomplete},
    };
    for (const Case& c : cases) {
        const std::string target = local("t.txt");
        // Each case starts with no target, then writes the case's earlier content if there is any.
        std::filesystem::remove(target);
        if (!c.existing.empty())
            writeLocal("t.txt", c.existing);
        server.faults().add(Ombrix::OMBRIX_DOWNLOADFILE_COMMAND, c.fault);
        std::string error;
        EXPECT_EQ(connector->downloadFile(home(), "a.txt", target, error, "explorer", c.first, c.last, c.expectedSize),
                  c.ok)
            << c.name << ": " << error;
        EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(c.kind)) << c.name << ": " << error;
        // On failure the target is either absent or still holds its earlier content.
        if (!c.ok) {
            if (c.existing.empty()) {
                EXPECT_FALSE(localExists(target)) << c.name;
            } else {
                EXPECT_EQ(readLocal(target), c.existing) << c.name << ": nothing written under the real name";
            }
        }
        // The temp folder holds only the target if it exists, and nothing otherwise, so no
        // temporary download file was left behind.
        EXPECT_EQ(TestSupport::listFolder(dir.path()).size(), localExists(target) ? 1u : 0u)
            << c.name << ": no temporary file left";
    }
}

TEST_F(Hostile, ACancelFlagEndsOperationsPromptly)
{
    // cancel is the flag handed to the connector. armed limits raising it to the calls inside the
    // loop.
    std::atomic<bool> cancel{false};
    std::atomic<bool> armed{false};
    // Passed by address, so raising this local flag is seen by the connector.
    connector->setCancelFlag(&cancel);
    // Thirty seconds, so the cancel, not the deadline, must end each call within BOUND.
    connector->setTimeoutOverride(std::chrono::milliseconds(30000));
    // The flag goes up while the client waits for its (crawling) reply.
    server.setRequestObserver([&](const FakeRecordedRequest&) {
        if (armed)
            cancel = true;
    });
    for (const Call& c : calls()) {
        server.faults().add(c.path, FakeFault::drip(50), 3);
        armed = true;
        bool result = true;
        const auto took = timed([&] { result = c.run(*connector, dir.path()); });
        // Disarmed and lowered before the login below, which would otherwise be cancelled too.
        armed = false;
        cancel = false;
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::Cancelled)) << c.name;
        EXPECT_LT(took, BOUND) << c.name;
        server.faults().clear();
        if (!connector->isAuthenticated()) {
            ASSERT_TRUE(connector->Authenticate(false));
        }
    }
    // Removed so that later requests no longer touch the flag.
    server.setRequestObserver(nullptr);

    // A raised flag sends nothing more.
    cancel = true;
    // Cleared so the count below shows only what this call sends.
    server.requests().clear();
    RecordList status;
    EXPECT_FALSE(connector->getServerStatus(status, true));
    EXPECT_EQ(outcome(connector->getLastOutcome()), outcome(OmbrixOutcome::Cancelled));
    EXPECT_EQ(server.requests().countTo("/core/getsystemstatus"), 0u);
    cancel = false;
    // With the flag lowered, the same call succeeds again.
    EXPECT_TRUE(connector->getServerStatus(status, true));
}

TEST(HostileNetwork, ASilentTlsServerCostsOneTimeOutNotSeveral)
{
    // The kernel completes the TCP handshake for the backlog; nobody ever says a word of TLS.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    // Port 0 lets the system pick a free port. The https scheme makes the connector wait for a TLS
    // handshake that never comes.
    OmbrixConnector connector(S::make("https://127.0.0.1:" + std::to_string(silent.address().port())), true, S::AGENT);
    connector.setTimeoutOverride(TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(connector.Authenticate(false));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome(connector.getLastOutcome()), outcome(OmbrixOutcome::TimedOut));
    EXPECT_LT(took, BOUND);
    // The error text names the time-out.
    EXPECT_NE(connector.getLastError().find("Timeout"), std::string::npos);
}

TEST_F(Hostile, TheLanCheckAdoptsOnlyAnAddressTheConfigurationVouchesFor)
{
    FakeCloudServer::Options elsewhere;
    elsewhere.host = "127.0.0.2";
    FakeCloudServer other(elsewhere);
    other.state().addAccount(S::ACCOUNT, S::PASSWORD);
    server.state().setRootRedirect(other.baseUrl() + "/ui/core/index.html");
    OmbrixConnector connector(S::make(server.baseUrl()), true, S::AGENT);
    LogCapture log;
    connector.detectLan();
    EXPECT_EQ(connector.getServerURI(), server.baseUrl());
    // The redirect to the other server is logged as ignored.
    EXPECT_TRUE(log.contains("detectLan : ignoring redirect location " + other.baseUrl()));
    ASSERT_TRUE(connector.Authenticate(false));
    // The login went only to the configured server.
    EXPECT_EQ(other.requests().countTo(Ombrix::OMBRIX_LOGINGUEST_COMMAND), 0u) << "the password goes nowhere else";
}

TEST_F(Hostile, TheSyncEnginesOwnRequestsGoThroughTheSameExchange)
{
    // A request built by hand and sent through sendRequest, the same exchange the connector's own
    // calls use.
    Ombrix::OmbrixRequest recheck;
    recheck.version = Poco::Net::HTTPMessage::HTTP_1_0;
    recheck.path = "/app/sync/recheckrecord";
    recheck.form = {{"path", "/user1/a b&c.txt"}};
    recheck.timeoutSeconds = 300;
    const Ombrix::OmbrixReply reply = connector->sendRequest(recheck);
    EXPECT_TRUE(reply.ok()) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.text.find("<result>1</result>"), std::string::npos) << reply.text;
    const FakeRecordedRequest sent = server.requests().lastTo("/app/sync/recheckrecord");
    EXPECT_EQ(sent.version, "HTTP/1.0");
    // The form field is encoded as in the connector's own calls: / as %2F, a space as %20 and & as
    // %26.
    EXPECT_EQ(sent.body, "path=%2Fuser1%2Fa%20b%26c.txt");
    // The session cookie from the fixture's login goes along with the request.
    EXPECT_TRUE(sent.hasHeader("Cookie"));
    EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");

    // Records and meta records, as the delta and folder-list requests read them.
    server.api().setRoute("/app/sync/getdelta", [](const FakeRecordedRequest&) {
        return FakeReply::xml(
            FakeXmlReply("delta").meta({{"total", "1"}}).record("entry", {{"name", "a"}, {"type", "file"}}).str());
    });
    Ombrix::OmbrixRequest delta;
    delta.method = Poco::Net::HTTPRequest::HTTP_GET;
    delta.version = Poco::Net::HTTPMessage::HTTP_1_0;
    delta.path = "/app/sync/getdelta?since=0";
    // recordName picks which elements become records; meta records come back separately.
    delta.recordName = "entry";
    delta.acceptGzip = true;
    const Ombrix::OmbrixReply records = connector->sendRequest(delta);
    ASSERT_TRUE(records.ok()) << records.error;
    ASSERT_EQ(records.records.size(), 1u);
    EXPECT_EQ(recordValue(records.records[0], "name"), "a");
    ASSERT_EQ(records.meta.size(), 1u);
    EXPECT_EQ(recordValue(records.meta[0], "total"), "1");
    EXPECT_EQ(records.recordCount, 1u);

    // Records handed to a sink as they are read are not kept in the reply as well.
    std::vector<std::string> names;
    // The sink gets each record as it is read.
    delta.recordSink = [&names](RecordMap record) { names.push_back(recordValue(record, "name")); };
    const Ombrix::OmbrixReply streamed = connector->sendRequest(delta);
    ASSERT_TRUE(streamed.ok()) << streamed.error;
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    // The records went to the sink, yet the reply still counts them and keeps the meta record.
    EXPECT_TRUE(streamed.records.empty());
    EXPECT_EQ(streamed.recordCount, 1u);
    ASSERT_EQ(streamed.meta.size(), 1u);
    // With the sink removed, later requests keep their records again.
    delta.recordSink = nullptr;

    // A declared length over the request's limit is refused unread.
    delta.maxDeclaredLength = 10;
    // The delta reply declares more than 10 bytes, so the outcome is BadReply.
    EXPECT_EQ(outcome(connector->sendRequest(delta).outcome), outcome(OmbrixOutcome::BadReply));

    // Without a login nothing is sent; an expired session clears the login.
    server.state().expireAllSessions();
    // This call reaches the server, meets the expired session and reports Unauthorized, which logs
    // the connector out.
    EXPECT_EQ(outcome(connector->sendRequest(recheck).outcome), outcome(OmbrixOutcome::Unauthorized));
    EXPECT_FALSE(connector->isAuthenticated());
    server.requests().clear();
    // The second call fails the same way but sends nothing.
    EXPECT_EQ(outcome(connector->sendRequest(recheck).outcome), outcome(OmbrixOutcome::Unauthorized));
    EXPECT_EQ(server.requests().countTo("/app/sync/recheckrecord"), 0u);
}

namespace {
// A peer that accepts one connection and then drips a never-ending reply one byte at a time:
// no single read ever times out.
class DripPeer {
public:
    // Members are built in declaration order with m_thread last, so the thread starts only after
    // the socket, mutex, condition and flag exist.
    DripPeer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)), m_thread([this] { run(); }) {}
    // Stop is set under the lock and the waiter woken, so run returns within one 20 ms poll or one
    // wait, and the thread is then joined.
    ~DripPeer()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // The port the system gave the listening socket, which the proxy settings point to.
    Poco::UInt16 port() const { return m_socket.address().port(); }

private:
    // Polls for a connection in 20 ms steps so a stop is seen even if nobody connects. It then
    // sends one byte every 50 ms until stopped or until the client goes away.
    void run()
    {
        Poco::Net::StreamSocket peer;
        while (!stopped()) {
            // Timespan(0, 20000) is 0 seconds plus 20000 microseconds, which is 20 ms.
            if (m_socket.poll(Poco::Timespan(0, 20000), Poco::Net::Socket::SELECT_READ)) {
                peer = m_socket.acceptConnection();
                break;
            }
        }
        // The lock is held while sending and is released only inside wait_for.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            try {
                // The send throws once the client has closed, and run ends there.
                peer.sendBytes("H", 1);
            } catch (const Poco::Exception&) {
                return;
            }
            // The predicate makes the wait end early when stop is set and keeps a spurious wakeup
            // from sending early.
            m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; });
        }
    }
    // Reads the flag under the lock, for the accept loop, which holds no lock.
    bool stopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }

    Poco::Net::ServerSocket m_socket;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Must stay last among the members, because run uses all the others.
    std::thread m_thread;
};
} // namespace

TEST(HostileNetwork, AProxyThatDripsItsConnectReplyCostsOneTimeOut)
{
    // Accepts the connector's connection and answers it one byte at a time without end.
    DripPeer proxy;
    // The target is a closed port on localhost. The connection goes only to the proxy, whose host
    // and port are set in the first settings record.
    RecordList settings = S::make("https://localhost:" + std::to_string(S::closedPort()));
    (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
    (*settings[0])[Ombrix::HTTP_PROXY_PORT] = std::to_string(proxy.port());
    OmbrixConnector connector(settings, true, S::AGENT);
    connector.setTimeoutOverride(TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    // The drip never lets a single read time out, yet the whole attempt must fail within BOUND
    // with TimedOut.
    EXPECT_FALSE(connector.Authenticate(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, BOUND);
    EXPECT_EQ(outcome(connector.getLastOutcome()), outcome(OmbrixOutcome::TimedOut));
}
