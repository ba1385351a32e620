// The whole cycle with two computers of one account beyond a single file: folders made, renamed
// and deleted with what they hold, names in both Unicode forms, many files in one folder, a
// deletion that waits for the user's approval, and the round that is cut short (login lost, an
// error on an upload, a connection dropped in the middle of a download, the program stopped in
// the middle of a round). Every case ends with both computers and the server in step and nothing
// lost.
#include "TwoClientFixture.h"

#include <FakeFault.h>
#include <UiEventType.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <unistd.h>

namespace EngineTest {
namespace {

using Ombrix::Sync::FSActivity;

// ---- folders --------------------------------------------------------------------------------------

enum class FolderAct { Create, Rename, Delete };
enum class Who { Server, ComputerA };

struct FolderCase {
    FolderAct act;
    Who who;
    Files after;
    std::set<std::string> folders;
};

const Files kFolderStart{{"D/x.txt", "x"}, {"D/sub/y.txt", "y"}, {"K/keep.txt", "keep"}};

template <typename Tree>
void performFolder(const Tree& tree, FolderAct act)
{
    switch (act) {
    case FolderAct::Create:
        tree.put("N/n1.txt", "n1");
        tree.put("N/inner/n2.txt", "n2");
        tree.makeFolder("E");
        break;
    case FolderAct::Rename: tree.move("D", "D2"); break;
    case FolderAct::Delete: tree.remove("D"); break;
    }
}

std::string folderCaseName(const ::testing::TestParamInfo<FolderCase>& info)
{
    static const char* acts[] = {"Create", "Rename", "Delete"};
    return std::string(info.param.who == Who::Server ? "Server" : "ComputerA") + acts[static_cast<int>(info.param.act)];
}

class FolderWithContents : public TwoClientFixture, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderWithContents, ReachesEverySide)
{
    const FolderCase& c = GetParam();
    startWith(kFolderStart);

    if (c.who == Who::Server)
        performFolder(remote, c.act);
    else
        performFolder(a->tree, c.act);
    syncAll();

    EXPECT_EQ(remote.files(), c.after);
    EXPECT_EQ(remote.folders(), c.folders);
    expectAllEqual();
    expectSettled();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderWithContents,
    ::testing::ValuesIn(std::vector<FolderCase>{
        {FolderAct::Create, Who::Server, plus(kFolderStart, {{"N/n1.txt", "n1"}, {"N/inner/n2.txt", "n2"}}),
         {"D", "D/sub", "K", "N", "N/inner", "E"}},
        {FolderAct::Rename, Who::Server, {{"D2/x.txt", "x"}, {"D2/sub/y.txt", "y"}, {"K/keep.txt", "keep"}},
         {"D2", "D2/sub", "K"}},
        {FolderAct::Delete, Who::Server, {{"K/keep.txt", "keep"}}, {"K"}},
        {FolderAct::Create, Who::ComputerA, plus(kFolderStart, {{"N/n1.txt", "n1"}, {"N/inner/n2.txt", "n2"}}),
         {"D", "D/sub", "K", "N", "N/inner", "E"}},
        {FolderAct::Rename, Who::ComputerA, {{"D2/x.txt", "x"}, {"D2/sub/y.txt", "y"}, {"K/keep.txt", "keep"}},
         {"D2", "D2/sub", "K"}},
        {FolderAct::Delete, Who::ComputerA, {{"K/keep.txt", "keep"}}, {"K"}},
    }),
    folderCaseName);

using TwoWayCycle = TwoClientFixture;

// Changes made while the worker watches reach the server through the scans its monitor's wake-ups
// start, none of them a scan of the whole folder.
TEST_F(TwoWayCycle, ChangesTheMonitorSawReachTheServerThroughScansOfTheirFolders)
{
    // Before any thread logs: the capture changes the loggers' channels.
    ScopedLogCapture logs({"Sync"});
    startWith(kFolderStart);
    a->stop();
    ASSERT_TRUE(a->startWatched());
    ASSERT_TRUE(a->passUntilQuiet(*clock)) << "the first round and the first scan, of the whole folder";

    struct Step {
        const char* what;
        std::function<void()> act;
        Files after; // on the server
    };
    const std::vector<Step> steps = {
        {"file edited", [&] { a->tree.put("K/keep.txt", "changed"); },
         {{"D/x.txt", "x"}, {"D/sub/y.txt", "y"}, {"K/keep.txt", "changed"}}},
        {"file added", [&] { a->tree.put("D/sub/z.txt", "z"); },
         {{"D/x.txt", "x"}, {"D/sub/y.txt", "y"}, {"D/sub/z.txt", "z"}, {"K/keep.txt", "changed"}}},
        {"file deleted", [&] { a->tree.remove("D/x.txt"); },
         {{"D/sub/y.txt", "y"}, {"D/sub/z.txt", "z"}, {"K/keep.txt", "changed"}}},
        {"folder made with content", [&] { a->tree.put("N/inner/n.txt", "n"); },
         {{"D/sub/y.txt", "y"}, {"D/sub/z.txt", "z"}, {"K/keep.txt", "changed"}, {"N/inner/n.txt", "n"}}},
        {"folder renamed", [&] { a->tree.move("D", "D2"); },
         {{"D2/sub/y.txt", "y"}, {"D2/sub/z.txt", "z"}, {"K/keep.txt", "changed"}, {"N/inner/n.txt", "n"}}},
        {"folder deleted", [&] { a->tree.remove("N"); },
         {{"D2/sub/y.txt", "y"}, {"D2/sub/z.txt", "z"}, {"K/keep.txt", "changed"}}},
    };
    const std::size_t wholeScans = logs->count("Scan of the whole sync folder");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_TRUE(a->syncOnWakeUps(*clock, [&] { return remote.files() == step.after; }))
            << "the server never came to hold what A holds";
        EXPECT_FALSE(a->worker->getLastScanScope().whole);
    }
    EXPECT_EQ(logs->count("Scan of the whole sync folder"), wholeScans);
    EXPECT_EQ(remote.folders(), (std::set<std::string>{"D2", "D2/sub", "K"}));
    sync(*b);
    expectAllEqual();
    a->stop(); // its monitor logs into the capture until then
}

// An edit that no watch of the sync folder sees (written through a second hard link from outside
// it) goes up with the periodic scan of the whole folder, however often the monitor's wake-ups
// scan the folders they saw change meanwhile.
TEST_F(TwoWayCycle, AnEditNoWatchSawGoesUpWithTheTenHourScanWhileOtherChangesKeepComing)
{
    startWith(kFolderStart);
    a->stop();
    ASSERT_TRUE(a->startWatched());
    ASSERT_TRUE(a->passUntilQuiet(*clock)) << "the first round and the first scan, of the whole folder";

    const std::string outsideLink = dir / "a/keep-link";
    ASSERT_EQ(::link(a->tree.at("K/keep.txt").c_str(), outsideLink.c_str()), 0);
    TestSupport::writeFile(outsideLink, "edited through the other link");
    ASSERT_EQ(a->tree.read("K/keep.txt"), "edited through the other link");

    // A new file moved in every hour, each sent up by a scan of its folder alone.
    const std::string outsideNew = dir / "a/new.tmp";
    for (int hour = 1; hour <= 12; ++hour) {
        SCOPED_TRACE("hour " + std::to_string(hour));
        clock->advance(3600ll * 1000000);
        const std::string rel = "D/hour" + std::to_string(hour) + ".txt";
        TestSupport::writeFile(outsideNew, "hour " + std::to_string(hour));
        ASSERT_EQ(std::rename(outsideNew.c_str(), a->tree.at(rel).c_str()), 0);
        ASSERT_TRUE(a->syncOnWakeUps(*clock, [&] { return remote.exists(rel); }));
    }
    EXPECT_EQ(remote.read("K/keep.txt"), "edited through the other link");
    a->stop();
}

// A folder the server deleted while this computer put a new file into it: the file stays with its
// folder, and goes up again.
TEST_F(TwoWayCycle, FolderDeletedOnTheServerKeepsAFileAddedHere)
{
    startWith(kFolderStart);

    remote.remove("D");
    b->tree.put("D/sub/mine.txt", "mine");
    sync(*b);

    EXPECT_EQ(b->tree.read("D/sub/mine.txt"), "mine");
    EXPECT_FALSE(b->tree.exists("D/x.txt"));
    EXPECT_FALSE(b->tree.exists("D/sub/y.txt"));
    EXPECT_EQ(remote.files(), (Files{{"D/sub/mine.txt", "mine"}, {"K/keep.txt", "keep"}}));
    sync(*a);
    expectAllEqual();
}

// ---- names and numbers ------------------------------------------------------------------------------

// "Café" with its accent as one code point (NFC) and as "e" and a combining accent (NFD).
const std::string kNfc = "Caf\xC3\xA9";
const std::string kNfd = "Cafe\xCC\x81";

TEST_F(TwoWayCycle, NamesInBothUnicodeFormsArriveByteForByte)
{
    startWith({{"K/keep.txt", "keep"}});

    remote.put("U1/" + kNfc + ".txt", "composed");
    remote.put("U2/" + kNfd + ".txt", "decomposed");
    remote.put(kNfd + " folder/inside.txt", "in a decomposed folder");
    syncAll();

    expectAllEqual();
    expectSettled();
}

// A name made here in composed form (NFC) reaches the server and the other computer as it is.
TEST_F(TwoWayCycle, ComposedNamesGoUpByteForByte)
{
    startWith({{"K/keep.txt", "keep"}});

    a->tree.put("U1/" + kNfc + ".txt", "composed");
    a->tree.put(kNfc + " folder/inside.txt", "in a composed folder");
    syncAll();
    sync(*a);

    EXPECT_EQ(remote.read("U1/" + kNfc + ".txt"), "composed");
    expectAllEqual();
    expectSettled();
}

// A name made here in decomposed form (NFD) reaches the server and the other computer once, in
// the form the records keep (NFC); the computer that made it keeps its own bytes, and nothing
// comes back twice. Disabled: the upload step looks for such a file under the record's NFC path,
// finds nothing there, takes it for a file that changed size and ends its walk, so that no upload
// of the round goes, round after round.
TEST_F(TwoWayCycle, DecomposedNamesGoUpOnce)
{
    startWith({{"K/keep.txt", "keep"}});

    a->tree.put("U1/" + kNfc + ".txt", "composed");
    a->tree.put("U2/" + kNfd + ".txt", "decomposed");
    a->tree.put(kNfd + " folder/inside.txt", "in a decomposed folder");
    syncAll();
    sync(*a);

    EXPECT_EQ(withNfcNames(remote.files()),
              (Files{{"K/keep.txt", "keep"},
                     {"U1/" + kNfc + ".txt", "composed"},
                     {"U2/" + kNfc + ".txt", "decomposed"},
                     {kNfc + " folder/inside.txt", "in a decomposed folder"}}));
    EXPECT_EQ(withNfcNames(a->tree.files()), withNfcNames(remote.files()));
    EXPECT_EQ(b->tree.files(), remote.files());
    expectSettled();
}

Files manyFiles(const std::string& folder, int count, const std::string& tag)
{
    Files files;
    for (int i = 0; i < count; ++i)
        files[folder + "/file-" + std::to_string(i) + ".txt"] = tag + " " + std::to_string(i);
    return files;
}

TEST_F(TwoWayCycle, ManyFilesInOneFolderBothWays)
{
    startWith({{"K/keep.txt", "keep"}});

    for (const auto& [path, content] : manyFiles("Down", 150, "server"))
        remote.put(path, content);
    for (const auto& [path, content] : manyFiles("Up", 150, "computer A"))
        a->tree.put(path, content);
    syncAll();
    sync(*a);

    EXPECT_EQ(b->tree.files().size(), 301u);
    expectAllEqual();
    expectSettled();
}

// ---- a deletion that needs the user's approval --------------------------------------------------------

TEST_F(TwoWayCycle, DeleteNeedingApprovalWaitsForItAndTheApprovalCoversOnlyWhatItWasAskedFor)
{
    Files start = manyFiles("P", 20, "p");
    startWith(start);
    b->set("skipdeleteapproval", "0");
    b->set("deleteapprovalpct", "10");
    ASSERT_TRUE(b->restart());

    // 5 of 20 files: more than the 10 per cent that go without asking.
    for (int i = 0; i < 5; ++i)
        b->tree.remove("P/file-" + std::to_string(i) + ".txt");
    ui->clear();
    sync(*b);

    EXPECT_EQ(remote.files(), start) << "nothing is deleted before the user approves";
    ASSERT_GE(ui->count(Ombrix::Sync::uiEventType::DEL_CONFIRM), 1u);
    for (const auto& event : ui->events())
        EXPECT_TRUE(event.type != Ombrix::Sync::uiEventType::DEL_CONFIRM || event.number == 5);

    b->worker->deleteApproved(5);
    sync(*b);
    EXPECT_EQ(remote.files().size(), 15u);
    EXPECT_FALSE(remote.exists("P/file-0.txt"));

    // The approval was used up: the next batch asks again.
    for (int i = 5; i < 9; ++i)
        b->tree.remove("P/file-" + std::to_string(i) + ".txt");
    ui->clear();
    sync(*b);
    EXPECT_EQ(remote.files().size(), 15u);
    EXPECT_GE(ui->count(Ombrix::Sync::uiEventType::DEL_CONFIRM), 1u);

    sync(*a);
    EXPECT_EQ(a->tree.files(), remote.files());
}

// ---- rounds cut short ------------------------------------------------------------------------------

// The round that lost its login ends; the worker logs in again, and the next round brings the rest.
TEST_F(TwoWayCycle, LoginLostInTheMiddleOfTheDownloadsIsRenewedAndEverythingArrives)
{
    startWith({{"K/keep.txt", "keep"}});
    for (const auto& [path, content] : manyFiles("New", 6, "new"))
        remote.put(path, content);

    const auto expired = expireLoginsAtFirst("/core/downloadfile");
    const std::size_t loginsBefore = server.requests().countTo("/core/loginguest");
    sync(*b);
    server.setRequestObserver(nullptr);
    EXPECT_TRUE(*expired);
    EXPECT_NE(b->tree.files(), remote.files()) << "the round that lost its login cannot have brought everything";
    for (const auto& [path, content] : b->tree.files())
        EXPECT_EQ(content, remote.read(path)) << "only whole files arrive";

    sync(*b);
    EXPECT_GT(server.requests().countTo("/core/loginguest"), loginsBefore);
    EXPECT_EQ(b->tree.files(), remote.files());
    sync(*a);
    expectSettled();
}

TEST_F(TwoWayCycle, LoginLostInTheMiddleOfTheUploadsIsRenewedAndEverythingGoesUp)
{
    startWith({{"K/keep.txt", "keep"}});
    for (const auto& [path, content] : manyFiles("Up", 6, "up"))
        b->tree.put(path, content);

    const auto expired = expireLoginsAtFirst("/upload");
    const std::size_t loginsBefore = server.requests().countTo("/core/loginguest");
    sync(*b);
    server.setRequestObserver(nullptr);
    EXPECT_TRUE(*expired);
    EXPECT_LT(remote.files().size(), 7u) << "the step that lost its login cannot have sent everything";
    EXPECT_GT(server.requests().countTo("/core/loginguest"), loginsBefore);

    sync(*b);
    sync(*a);
    EXPECT_EQ(remote.files().size(), 7u);
    expectAllEqual();
    expectSettled();
}

TEST_F(TwoWayCycle, ServerErrorOnAnUploadIsReportedAndTheFileGoesUpNextTime)
{
    startWith({{"K/keep.txt", "keep"}});
    b->tree.put("A/up.txt", "to send");

    server.faults().add("/upload", FakeFault::reply(500, "Internal Server Error", "text/plain"));
    sync(*b);
    EXPECT_FALSE(remote.exists("A/up.txt"));
    std::vector<Ombrix::Sync::FSActivityPtr> errors;
    b->db->activityCollectionGet(errors, FSActivity::UPLOAD_ERROR);
    EXPECT_FALSE(errors.empty());

    sync(*b);
    EXPECT_EQ(remote.read("A/up.txt"), "to send");
    errors.clear();
    b->db->activityCollectionGet(errors, FSActivity::UPLOAD_ERROR);
    EXPECT_TRUE(errors.empty()) << "a good upload step clears the earlier upload errors";
    sync(*a);
    expectAllEqual();
    expectSettled();
}

std::string bytesOf(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// A file cut off in the middle never reaches the sync folder; the next round fetches it whole.
TEST_F(TwoWayCycle, ConnectionDroppedInTheMiddleOfADownloadLeavesNoPartFileAndTheNextRoundFetchesIt)
{
    startWith({{"K/keep.txt", "keep"}});
    const std::string big = bytesOf(256 * 1024, 7);
    remote.put("Big/big.bin", big);

    // The server sends 64 KiB of the file and closes the connection.
    server.faults().add("/core/downloadfile", FakeFault::chunked(64 * 1024));
    sync(*b);
    EXPECT_EQ(server.faults().pending("/core/downloadfile"), 0);
    EXPECT_FALSE(b->tree.exists("Big/big.bin"));
    EXPECT_EQ(b->tree.files(), (Files{{"K/keep.txt", "keep"}})) << "nothing half-fetched in the sync folder";

    sync(*b);
    EXPECT_TRUE(b->tree.read("Big/big.bin") == big) << "the file arrives whole";
    EXPECT_EQ(fingerprints(b->tree.files()), fingerprints(remote.files()));
    EXPECT_FALSE(Poco::File(b->dataPath() + "/.cache/My Files").exists());
    sync(*a);
    expectSettled();
}

TEST_F(TwoWayCycle, StoppedInTheMiddleOfTheDownloadsAndStartedAgainFinishesThem)
{
    startWith({{"K/keep.txt", "keep"}});
    for (const auto& [path, content] : manyFiles("New", 8, "new"))
        remote.put(path, content);

    stopWhileInFlight(*b, "/core/downloadfile", 3);
    EXPECT_NE(b->tree.files(), remote.files()) << "the stop came before the round could end";

    ASSERT_TRUE(b->start());
    sync(*b);
    EXPECT_EQ(b->tree.files(), remote.files());
    EXPECT_FALSE(Poco::File(b->dataPath() + "/.cache/My Files").exists());
    sync(*a);
    expectSettled();
}

TEST_F(TwoWayCycle, StoppedInTheMiddleOfTheUploadsAndStartedAgainSendsTheRest)
{
    startWith({{"K/keep.txt", "keep"}});
    for (const auto& [path, content] : manyFiles("Up", 8, "up"))
        b->tree.put(path, content);

    stopWhileInFlight(*b, "/upload", 3);

    ASSERT_TRUE(b->start());
    sync(*b);
    sync(*a);
    EXPECT_EQ(remote.files().size(), 9u);
    expectAllEqual();
    expectSettled();
}

} // namespace
} // namespace EngineTest
