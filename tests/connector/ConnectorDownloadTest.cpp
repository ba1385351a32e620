// Downloads: whole files and ranges written into local files, redirects to another server, and
// every way a reply can fail, checked against the server's tree and the local file.

#include "ConnectorFilesFixture.h"
#include "FakeContentBuilder.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "TestCertificateAuthority.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>

#include <TemporaryNotes.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace S = ConnectorTestSettings;

namespace {
// The endpoint whose requests the tests look up, and a 16-byte file whose byte at offset n is its
// n-th character, so ranges read off directly: bytes 4 to 7 are "4567".
const std::string DOWNLOAD = "/core/downloadfile";
const std::string CONTENT = "0123456789ABCDEF";
} // namespace

// Every test starts with CONTENT at docs/a b.txt; the space in the name appears as %20 in the
// request.
class Download : public ConnectorFiles {
protected:
    Download() { putFile(home("docs/a b.txt"), CONTENT); }

    // Defaults of -1 for first and last ask for the whole file. The error is cleared so each check
    // sees only this call's message.
    bool download(const std::string& localPath, std::int64_t first = -1, std::int64_t last = -1,
                  const std::string& folder = home("docs"), const std::string& name = "a b.txt",
                  const std::string& app = "explorer")
    {
        error.clear();
        return connector->downloadFile(folder, name, localPath, error, app, first, last);
    }

    std::string error;
};

TEST_F(Download, TheWholeFileReplacesALongerLocalFile)
{
    // Runs once with an app name and once without; the app parameter appears only when the name is
    // non-empty.
    for (const std::string& app : {std::string("Didar Edaz"), std::string()}) {
        // The old local content is longer than CONTENT, so any tail left after the 16 new bytes
        // would show.
        const std::string path = writeLocal("a.txt", "an older and much longer local content");
        ASSERT_TRUE(download(path, -1, -1, home("docs"), "a b.txt", app)) << error;
        EXPECT_EQ(readLocal(path), CONTENT);

        const FakeRecordedRequest r = server.requests().lastTo(DOWNLOAD);
        EXPECT_EQ(r.method, "GET");
        // Slashes in the folder are encoded as %2F and the space as %20, and redirect=1 is always
        // sent.
        EXPECT_EQ(r.target, "/core/downloadfile?filepath=%2Falice%2Fdocs&filename=a%20b.txt" +
                                (app.empty() ? std::string() : "&app=Didar%20Edaz") + "&redirect=1");
        EXPECT_FALSE(r.hasHeader("Range"));
        EXPECT_TRUE(r.hasHeader("Cookie"));
    }
}

TEST_F(Download, TheFullPathAsFolderFindsTheFileToo)
{
    const std::string path = local("full.txt");
    // The folder argument here ends in the file's own name, yet the download still finds the file.
    ASSERT_TRUE(download(path, -1, -1, home("docs/a b.txt"), "a b.txt")) << error;
    EXPECT_EQ(readLocal(path), CONTENT);
}

TEST_F(Download, ARangeIsWrittenAtItsOffsetOfTheExistingFile)
{
    struct Case {
        std::int64_t first, last;
        std::string header;
        std::string result;
    };
    const std::string before(24, '.');
    // Over 24 dots: 4-7 writes "4567" at offset 4; an open end from 10 asks for bytes=10- and
    // writes "ABCDEF" at 10; 20-30 starts past the 16-byte file and must fail; an open start of 3
    // asks for the last three bytes, and the file ends up holding only "DEF".
    for (const Case& c : {Case{4, 7, "bytes=4-7", "....4567................"},
                          Case{10, -1, "bytes=10-", "..........ABCDEF........"},
                          Case{20, 30, "bytes=20-30", ""},
                          // The last bytes, as HTTP reads an open start, land at the file's start.
                          Case{-1, 3, "bytes=-3", "DEF"}}) {
        const std::string path = writeLocal("r.bin", before);
        const bool ok = download(path, c.first, c.last);
        EXPECT_EQ(server.requests().lastTo(DOWNLOAD).header("Range"), c.header);
        // An empty expected result marks the case that must fail and leave the 24 dots as they
        // were.
        if (c.result.empty()) {
            EXPECT_FALSE(ok) << c.header << " lies beyond the file";
            EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
            EXPECT_EQ(readLocal(path), before);
        } else {
            EXPECT_TRUE(ok) << c.header << ": " << error;
            EXPECT_EQ(readLocal(path), c.result) << c.header;
        }
    }
}

TEST_F(Download, ARangeAnsweredWithTheWholeFileIsWrittenAsTheWholeFile)
{
    // The server ignores the Range header and sends all 16 bytes from offset 0.
    server.api().setRoute(DOWNLOAD, [](const FakeRecordedRequest&) {
        return FakeReply::file(FakeContent(CONTENT), 0, static_cast<std::int64_t>(CONTENT.size()));
    });
    const std::string path = writeLocal("w.bin", std::string(30, '.'));
    // The 30-dot file becomes exactly CONTENT: the reply is taken as the whole file and the rest
    // is truncated, instead of 16 bytes being written at offset 8.
    ASSERT_TRUE(download(path, 8, -1)) << error;
    EXPECT_EQ(readLocal(path), CONTENT) << "never the whole file at the range's offset";
}

TEST_F(Download, ALargeFileFromTheDataFolderArrivesWhole)
{
    FakeContentBuilder builder(server.dataFolder(), 1024);
    std::string bytes;
    for (int i = 0; i < 5 * 1024 * 1024 + 17; ++i)
        bytes += static_cast<char>(i * 7 + (i >> 11));
    ASSERT_TRUE(builder.append(bytes.data(), bytes.size()));
    FakeContent content = builder.finish();
    // The content lives in the server's data folder, not in memory, so the reply is read from
    // disk.
    ASSERT_FALSE(content.inMemory());
    putFile(home("docs/big.bin"), content);

    const std::string path = local("big.bin");
    ASSERT_TRUE(download(path, -1, -1, home("docs"), "big.bin")) << error;
    EXPECT_EQ(readLocal(path), bytes);
    // A range from 3000000 to the end, written over the complete copy, puts the same bytes back in
    // place, so the file must still equal the whole.
    ASSERT_TRUE(download(path, 3000000, -1, home("docs"), "big.bin")) << error;
    EXPECT_EQ(readLocal(path), bytes);
}

TEST_F(Download, ARedirectGoesToTheSecondServerWithoutTheLoginCookie)
{
    FakeCloudServer storage;
    server.redirectDownloadsTo(storage);
    const std::string path = local("r.txt");
    ASSERT_TRUE(download(path, 2, 5)) << error;
    // Bytes 2 to 5 written into a new file leave offsets 0 and 1 as zero bytes, so the file holds
    // two NULs followed by "2345".
    EXPECT_EQ(readLocal(path), std::string("\0\0", 2) + "2345");

    // The first server sees the request once; the request to the second server carries a download
    // token instead.
    EXPECT_EQ(server.requests().countTo(DOWNLOAD), 1u);
    const FakeRecordedRequest second = storage.requests().lastTo(DOWNLOAD);
    EXPECT_EQ(second.target.rfind("/core/downloadfile?dltoken=", 0), 0u) << "origin form, not the whole URL";
    EXPECT_FALSE(second.hasHeader("Cookie")) << "the login stays with the server that made it";
    EXPECT_EQ(second.header("User-Agent"), S::AGENT);
    EXPECT_TRUE(second.hasHeader("Device-Info"));
    EXPECT_EQ(second.header("Range"), "bytes=2-5");
    EXPECT_EQ(second.header("Host"), "127.0.0.1:" + std::to_string(storage.port()));
}

TEST_F(Download, ARedirectToTheSameServerKeepsTheCookieAndARelativeLocationResolves)
{
    // Redirects back to the same server. Because the host is unchanged, the second request keeps
    // the login cookie.
    server.redirectDownloadsTo(server, true);
    const std::string path = local("same.txt");
    ASSERT_TRUE(download(path)) << error;
    EXPECT_EQ(readLocal(path), CONTENT);
    const auto requests = server.requests().to(DOWNLOAD);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].target.find("dltoken="), std::string::npos);
    EXPECT_TRUE(requests[1].hasHeader("Cookie"));
}

TEST_F(Download, OnlyOneRedirectIsFollowed)
{
    FakeCloudServer storage;
    server.redirectDownloadsTo(storage);
    // The storage server answers with a second redirect, which the client must not follow.
    storage.api().setRoute(DOWNLOAD, [](const FakeRecordedRequest&) {
        FakeReply reply = FakeReply::text("", 302);
        reply.headers.emplace_back("Location", "/elsewhere");
        return reply;
    });
    const std::string path = writeLocal("keep.txt", "keep");
    EXPECT_FALSE(download(path));
    EXPECT_EQ(error, "Failed: Bad HTTP Status for Download File");
    EXPECT_EQ(readLocal(path), "keep");
    // The storage server is asked only once, and the local file keeps its old content.
    EXPECT_EQ(storage.requests().count(), 1u);
}

TEST_F(Download, ErrorStatusesLeaveTheLocalFileAlone)
{
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string error;
    };
    // Each case prepares the server, then downloads over an existing file and, for some cases, to
    // a fresh name as well.
    const std::vector<Case> cases{
        {"expired session", [&] { server.state().expireAllSessions(); },
         "Failed: Got Server Unauthorized Error. No Authentication to Download File"},
        {"missing file", [] {}, "Failed: Bad HTTP Status for Download File"},
        {"server error", [&] { server.faults().add(DOWNLOAD, FakeFault::reply(500, "Succeeded", "text/plain")); },
         "Failed: Bad HTTP Status for Download File"},
        {"302 without Location", [&] { server.faults().add(DOWNLOAD, FakeFault::reply(302, "", "text/html")); },
         "Failed: Bad HTTP Status for Download File"},
    };
    for (const Case& c : cases) {
        c.setup();
        const std::string existing = writeLocal("existing.txt", "untouched");
        // &c - cases.data() is the case's index, 0 to 3, so each case gets its own fresh file
        // name.
        const std::string fresh = local("fresh-" + std::to_string(&c - cases.data()) + ".txt");
        // Only the missing-file case asks for a name the server does not have.
        const std::string name = c.name == "missing file" ? "nope.txt" : "a b.txt";
        EXPECT_FALSE(download(existing, -1, -1, home("docs"), name)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(readLocal(existing), "untouched") << c.name;
        // An unauthorized reply marks the connector as logged out, with the outcome Unauthorized.
        if (c.name == "expired session") {
            EXPECT_FALSE(connector->isAuthenticated()) << "a pool must not lend a connector whose login is dead";
            EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Unauthorized);
        }
        // The fresh-name check runs only for the expired session and the missing file.
        if (c.name != "server error" && c.name != "302 without Location") {
            EXPECT_FALSE(download(fresh, -1, -1, home("docs"), name)) << c.name;
            EXPECT_FALSE(localExists(fresh)) << c.name;
        }
        // Logs in again after each case, because the expired-session case ended the session.
        ASSERT_TRUE(connector->Authenticate(false));
    }
}

TEST_F(Download, ABodyCutShortIsAFailureAndNothingLandsUnderTheRealName)
{
    // The reply announces 1000 bytes more than it sends, so 16 bytes arrive of the 1016 announced.
    server.faults().add(DOWNLOAD, FakeFault::wrongLength(1000));
    const std::string path = local("cut.txt");
    EXPECT_FALSE(download(path));
    EXPECT_EQ(error, "Failed: Download incomplete, received 16 bytes of 1016");
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Incomplete);
    EXPECT_FALSE(localExists(path));
    // The folder is empty afterwards: the partial body went to a temporary name, and that name was
    // removed.
    EXPECT_EQ(TestSupport::listFolder(dir.path()), std::vector<std::string>{}) << "no temporary file is left behind";

    const std::string existing = writeLocal("existing.txt", "the old copy");
    server.faults().add(DOWNLOAD, FakeFault::wrongLength(1000));
    EXPECT_FALSE(download(existing));
    // A failed download over an existing file leaves the old copy in place.
    EXPECT_EQ(readLocal(existing), "the old copy");
}

TEST_F(Download, AChunkedBodyMustEndWithItsLastChunk)
{
    const std::string path = local("chunked.txt");
    server.faults().add(DOWNLOAD, FakeFault::chunked());
    ASSERT_TRUE(download(path)) << error;
    EXPECT_EQ(readLocal(path), CONTENT);

    // A connection closed mid-body looks like the body's end to a lenient reader.
    server.faults().add(DOWNLOAD, FakeFault::chunked(10));
    // The body is cut after 10 bytes with no last chunk, so the download fails. The bytes went to
    // a temporary name, so the earlier complete file stays.
    EXPECT_FALSE(download(path));
    EXPECT_EQ(error, "Failed: Download incomplete, received 10 bytes");
    EXPECT_EQ(readLocal(path), CONTENT) << "the complete copy from before stays";

    // Cut before any data: receiving zero bytes is also reported as incomplete.
    server.faults().add(DOWNLOAD, FakeFault::chunked(0));
    EXPECT_FALSE(download(path));
    EXPECT_EQ(error, "Failed: Download incomplete, received 0 bytes");

    // A range at its offset, chunked.
    writeLocal("ranged.txt", "................");
    server.faults().add(DOWNLOAD, FakeFault::chunked());
    // From offset 4 over 16 dots: the first four dots stay and "456789ABCDEF" follows them.
    ASSERT_TRUE(download(local("ranged.txt"), 4)) << error;
    EXPECT_EQ(readLocal(local("ranged.txt")), "...." + CONTENT.substr(4));
}

TEST_F(Download, LocalProblemsAreReportedAsSuch)
{
    LogCapture log;
    // The target's folder does not exist, so the temporary file cannot be created; the log names
    // it as a dot, the target's name and a dot, in that folder.
    EXPECT_FALSE(download(local("no such folder/x.txt")));
    EXPECT_EQ(error, "Failed: Unable to create local file for writing");
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Local);
    EXPECT_TRUE(log.contains("saveResponseToFile: Unable to create file for writing:  " + local("no such folder/.x.txt.")));

    // Something that is not a plain file is never replaced by a download.
    EXPECT_FALSE(download(dir.path()));
    EXPECT_EQ(error, "Failed: Unable to create local file for writing");
    // A pipe stands for any special file; never a real device, which a faulty rename would replace.
    const std::string pipe = local("pipe");
    // A named pipe stands in place of the target; afterwards lstat must still find a pipe there.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(download(pipe));
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Local);
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A write that fails (here: over the file size limit, as a full disk would) is no success.
    {
        // Limits file size to 8 bytes while in scope, so writing the 16-byte body fails. The scope
        // ends before the checks, so they run without the limit.
        TestSupport::FileSizeLimit limit(8);
        EXPECT_FALSE(download(local("too big.txt")));
    }
    EXPECT_EQ(error, "Failed: Unable to write local file");
    EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Local);
    // Nothing of the failed write remains under the target's name.
    EXPECT_FALSE(localExists(local("too big.txt")));
}

// Whatever has the target's name before, a whole download takes it in one step and leaves
// nothing else in the folder; a folder or pipe there is never replaced.
TEST_F(Download, AWholeFileTakesTheNameInOneStepAndLeavesNothingElse)
{
    struct Case {
        std::string name;
        std::function<void(const std::string&)> before;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}, true},
        {"a file", [](const std::string& path) { TestSupport::writeFile(path, "the old copy, longer"); }, true},
        {"a link", [this](const std::string& path) {
             // The link's target is written in the fixture's folder, outside the case's folder, so
             // the listing below holds only the link's name.
             writeLocal("elsewhere.txt", "kept");
             ASSERT_EQ(::symlink(local("elsewhere.txt").c_str(), path.c_str()), 0);
         }, true},
        {"a folder", [](const std::string& path) { Poco::File(path).createDirectories(); }, false},
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new folder, so the listing check sees only what this download left.
        TestSupport::TempDir folder;
        const std::string path = folder / "target.txt";
        c.before(path);
        // Success must match whether the existing entry may be replaced: a file or a link may, a
        // folder or a pipe may not.
        EXPECT_EQ(download(path), c.placed) << error;
        // Exactly one entry either way: no temporary file is left, and a folder or pipe that was
        // kept stays.
        EXPECT_EQ(TestSupport::listFolder(folder.path()), std::vector<std::string>{"target.txt"});
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        if (c.placed) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(readLocal(path), CONTENT);
        } else {
            EXPECT_FALSE(S_ISREG(st.st_mode));
            EXPECT_EQ(error, "Failed: Unable to create local file for writing");
            EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Local);
        }
    }
    EXPECT_EQ(readLocal(local("elsewhere.txt")), "kept") << "the link itself is replaced, not what it points to";
}

namespace {
// The notes of one test, kept in memory as a folder's database keeps them.
class NotesInMemory : public Ombrix::Sync::TemporaryNoteStore {
public:
    bool saveTemporaryNote(const Note& note) override
    {
        // Notes are keyed by path, so noting the same path twice keeps only the later note.
        notes[note.path] = note;
        return true;
    }
    bool dropTemporaryNote(const std::string& path) override
    {
        notes.erase(path);
        return true;
    }
    bool readTemporaryNotes(const std::string&, std::vector<Note>& out) override
    {
        // Ignores the folder argument and appends every stored note to out.
        for (const auto& [path, note] : notes)
            out.push_back(note);
        return true;
    }
    std::map<std::string, Note> notes;
};
} // namespace

// A download into a noted name (a job's temporary, the browser's ".part"), on a file system that
// keeps no birth times: once arrived, the file there is still provably the client's (linked or
// renamed into place, its change time moved on), so that the caller that gives it up removes it.
TEST_F(Download, AFileArrivedAtANotedNameIsStillProvablyTheClientsWithoutBirthTimes)
{
    using Ombrix::Sync::TemporaryNotes;
    // Turns birth times off for this test and back on when it ends, even if an ASSERT returns
    // early, so later tests see the default.
    struct NoBirthTimes {
        NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(true); }
        ~NoBirthTimes() { TemporaryNotes::ignoreBirthTimes(false); }
    } noBirthTimes;
    // Two passes: one where the part name is free, and one where it already holds an earlier
    // attempt's bytes.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name held a file: through a scratch name" : "a free name: linked in");
        TestSupport::TempDir folder;
        NotesInMemory store;
        const auto attached = TemporaryNotes::attach(folder.path(), store);
        const std::string part = folder / ".a b.txt.1.part";
        ASSERT_TRUE(TemporaryNotes::note(part));
        if (taken)
            TestSupport::writeFile(part, "an earlier attempt's bytes");
        ASSERT_TRUE(download(part)) << error;
        EXPECT_EQ(readLocal(part), CONTENT);
        EXPECT_EQ(TestSupport::listFolder(folder.path()), std::vector<std::string>{".a b.txt.1.part"});

        // Giving up the name removes the downloaded file and drops its note from the store.
        TemporaryNotes::discard(part);
        EXPECT_TRUE(TestSupport::listFolder(folder.path()).empty()) << "the caller's own file went";
        EXPECT_TRUE(store.notes.empty());
    }
}

// A first place offered takes the whole file while its name is free there, through the folder's
// descriptor whatever the folder's path leads to by then; anything under that name sends the
// file to the target as before, and a failed download goes nowhere.
TEST_F(Download, AFreeFirstPlaceTakesTheFileAndATakenOneSendsItToTheTarget)
{
    // A fixed modification time in seconds, checked on whichever file receives the download.
    const std::int64_t when = 1500000000;
    struct Case {
        std::string name;
        std::function<void(const std::string& folder)> before;
        bool first;
    };
    const std::vector<Case> cases = {
        {"a free name", [](const std::string&) {}, true},
        {"a file there", [](const std::string& folder) { TestSupport::writeFile(folder + "/f.txt", "the user's"); }, false},
        {"a link there", [](const std::string& folder) {
             ASSERT_EQ(::symlink((folder + "/nowhere").c_str(), (folder + "/f.txt").c_str()), 0);
         }, false},
        {"a folder there", [](const std::string& folder) { Poco::File(folder + "/f.txt").createDirectories(); }, false},
        {"its folder moved and a link to elsewhere put in its place", [](const std::string& folder) {
             ASSERT_EQ(::rename(folder.c_str(), (folder + "-moved").c_str()), 0);
             Poco::File(folder + "-elsewhere").createDirectories();
             ASSERT_EQ(::symlink((folder + "-elsewhere").c_str(), folder.c_str()), 0);
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir dir;
        const std::string target = dir / "cache.txt";
        const std::string folder = dir / "place";
        Poco::File(folder).createDirectories();
        // The folder is opened as a descriptor before the case's setup runs, so the descriptor
        // keeps naming this directory even after it is renamed.
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        c.before(folder);
        Ombrix::OmbrixWholeDownload::FirstPlace first;
        first.folder = fd;
        first.name = "f.txt";
        // The extra arguments pass the expected size, the time, and the first place to try.
        const bool ok = connector->downloadFile(home("docs"), "a b.txt", target, error, "explorer", -1, -1,
                                                static_cast<std::int64_t>(CONTENT.size()), when, &first);
        ::close(fd);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(first.taken, c.first);
        const bool moved = c.name.rfind("its folder moved", 0) == 0;
        // For example, in the moved case the file is in place-moved/f.txt, with a free name it is
        // in place/f.txt, and otherwise it is at cache.txt.
        const std::string placed = c.first ? (moved ? folder + "-moved/f.txt" : folder + "/f.txt") : target;
        EXPECT_EQ(readLocal(placed), CONTENT);
        struct stat st {};
        ASSERT_EQ(::lstat(placed.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, when);
        if (c.first) {
            EXPECT_FALSE(localExists(target));
            // look holds the placed file's own status: its inode, size and time match lstat of
            // that file.
            EXPECT_EQ(first.look.st_ino, st.st_ino) << "the look is the file's own";
            EXPECT_EQ(first.look.st_size, st.st_size);
            EXPECT_EQ(first.look.st_mtim.tv_sec, when);
            if (moved) {
                // Nothing reached the directory that the link in the folder's old path points to.
                EXPECT_TRUE(TestSupport::listFolder(folder + "-elsewhere").empty()) << "nothing went through the link";
            }
        } else {
            // When the name was taken, whatever held it stays and nothing else joins it.
            EXPECT_EQ(TestSupport::listFolder(folder), std::vector<std::string>{"f.txt"});
        }
    }

    // A download that fails goes to neither place.
    TestSupport::TempDir dir;
    Poco::File(dir / "place").createDirectories();
    const int fd = ::open((dir / "place").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A wrong announced length makes this download fail before any file is placed.
    server.faults().add(DOWNLOAD, FakeFault::wrongLength(-4));
    Ombrix::OmbrixWholeDownload::FirstPlace first;
    first.folder = fd;
    first.name = "f.txt";
    EXPECT_FALSE(connector->downloadFile(home("docs"), "a b.txt", dir / "cache.txt", error, "explorer", -1, -1,
                                         static_cast<std::int64_t>(CONTENT.size()), when, &first));
    ::close(fd);
    EXPECT_FALSE(first.taken);
    // Neither the target nor the first place holds a file afterwards; only the empty place folder
    // remains.
    EXPECT_EQ(TestSupport::listFolder(dir.path()), std::vector<std::string>{"place"});
    EXPECT_TRUE(TestSupport::listFolder(dir / "place").empty());
}

// A time given goes onto the file before it takes its name, whether the name was free or not.
TEST_F(Download, AGivenTimeIsTheFilesTimeFromTheStart)
{
    const std::int64_t when = 1500000000;
    // Once to a new name and once over an existing file; both must end with the given time and no
    // leftover entry.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "a new name");
        TestSupport::TempDir folder;
        const std::string path = folder / "timed.txt";
        if (existing)
            TestSupport::writeFile(path, "old");
        ASSERT_TRUE(connector->downloadFile(home("docs"), "a b.txt", path, error, "explorer", -1, -1,
                                            static_cast<std::int64_t>(CONTENT.size()), when))
            << error;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, when);
        // Whole seconds only: the nanosecond part is zero, and the access time is set to the same
        // second.
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_sec, when);
        EXPECT_EQ(readLocal(path), CONTENT);
        EXPECT_EQ(TestSupport::listFolder(folder.path()), std::vector<std::string>{"timed.txt"});
    }
}

// While the body arrives, nothing in the folder bears the target's name.
TEST_F(Download, NoPartOfAFileShowsUnderItsNameWhileItArrives)
{
    const std::string body(8 * 1024, 'x');
    putFile(home("docs/slow.bin"), body);
    // The head and 1 KiB at once, then 1 KiB every 30 ms.
    server.faults().add(DOWNLOAD, FakeFault::drip(30, 1024, 1024));
    TestSupport::TempDir folder;
    const std::string path = folder / "slow.bin";
    // The download runs on another thread, so this one can watch the folder while the body drips
    // in.
    std::future<bool> done = std::async(std::launch::async, [&] { return download(path, -1, -1, home("docs"), "slow.bin"); });
    // The file under way is open in this process, with its name (if any) in the folder.
    auto writing = [&] {
        // Scans this process's open descriptors for one whose path lies inside the folder.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string to = std::filesystem::read_symlink(entry.path(), ec).string();
            if (!ec && to.rfind(folder.path() + "/", 0) == 0)
                return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Busy-waits, at most 1 ms per round, until the file is seen open, the download ends, or ten
    // seconds pass.
    while (!writing() && done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_TRUE(writing()) << "the download wrote nothing before it ended";
    // While the file is open, every entry in the folder must be a temporary: a dot, the target
    // name and a dot, ending in .tmp.
    for (const std::string& name : TestSupport::listFolder(folder.path()))
        EXPECT_TRUE(name.rfind(".slow.bin.", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp") << name;
    ASSERT_TRUE(done.get()) << error;
    // Once the download is done, only the real name is left.
    EXPECT_EQ(TestSupport::listFolder(folder.path()), std::vector<std::string>{"slow.bin"});
    EXPECT_TRUE(readLocal(path) == body);
}

TEST_F(Download, AnEmptyFileAndTheSpeedLine)
{
    putFile(home("docs/empty.txt"), "");
    // The empty file replaces the three local bytes and still logs its transfer time and speed.
    const std::string path = writeLocal("empty.txt", "old");
    LogCapture log;
    ASSERT_TRUE(download(path, -1, -1, home("docs"), "empty.txt")) << error;
    EXPECT_EQ(readLocal(path), "");
    EXPECT_TRUE(log.contains("downloadFile : /alice/docs/empty.txt Download time = "));
    EXPECT_TRUE(log.contains(" Bytes/s"));
}

TEST_F(Download, WithoutLoginOrServerNothingIsWritten)
{
    Ombrix::OmbrixConnector loggedOut(S::make(server.baseUrl()), true, S::AGENT);
    const std::string path = local("none.txt");
    // A connector that never logged in fails before sending anything.
    EXPECT_FALSE(loggedOut.downloadFile(home("docs"), "a b.txt", path, error, "explorer", -1, -1));
    EXPECT_EQ(error, "Failed: No Authentication to Download File");
    EXPECT_EQ(server.requests().countTo(DOWNLOAD), 0u);

    // A kept connection that yields nothing gets the request once more on a new one: both drop.
    server.faults().add(DOWNLOAD, FakeFault::drop(), 2);
    // Both tries are dropped, so the download fails and no file is created.
    EXPECT_FALSE(download(path));
    EXPECT_EQ(error.rfind("Failed:", 0), 0u);
    // The message after "Failed:" has no space, unlike the other errors here.
    EXPECT_NE(error.rfind("Failed: ", 0), 0u) << "no blank after the colon: " << error;
    EXPECT_FALSE(localExists(path));
}

// A redirect from a TLS server to plain HTTP would hand the file (and, with the same host, the
// login) to anyone on the path: it is not followed.
TEST(TransferTls, ARedirectNeverLeavesTlsAndLargeBodiesCrossIt)
{
    TestSupport::TempDir dir;
    TestCertificateAuthority ca(dir / "ca");
    const auto cert = ca.issueServerCertificate("localhost");
    Poco::File(dir / "trust").createDirectories();
    Poco::File(ca.certificateFile()).copyTo(dir / "trust/clientca.pem");
    // Trusts only the new certificate authority, which issued the localhost server certificate.
    Ombrix::OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", dir / "trust", "");

    FakeCloudServer::Options options;
    options.tls = true;
    options.certificateFile = cert.certificateFile;
    options.privateKeyFile = cert.privateKeyFile;
    options.urlHost = "localhost";
    FakeCloudServer secure(options);
    secure.state().addAccount(S::ACCOUNT, S::PASSWORD);
    secure.state().putFile(S::ACCOUNT, "/alice/f.txt", "secret");
    FakeCloudServer plain;
    // The secure server redirects downloads to a plain HTTP server.
    secure.redirectDownloadsTo(plain);

    Ombrix::OmbrixConnector connector(S::make(secure.baseUrl()), true, S::AGENT);
    ASSERT_TRUE(connector.Authenticate(false)) << connector.getLastError();
    std::string error;
    EXPECT_FALSE(connector.downloadFile("/alice", "f.txt", dir / "f.txt", error, "explorer", -1, -1));
    EXPECT_EQ(error, "Failed: Download redirect would leave a secure connection");
    // The plain server never receives a request, and no file is written.
    EXPECT_EQ(plain.requests().count(), 0u);
    EXPECT_FALSE(Poco::File(dir / "f.txt").exists());

    secure.stopRedirectingDownloads();
    // Without the redirect, the same download succeeds over TLS.
    EXPECT_TRUE(connector.downloadFile("/alice", "f.txt", dir / "f.txt", error, "explorer", -1, -1)) << error;
    EXPECT_EQ(TestSupport::readFile(dir / "f.txt"), "secret");

    // Large bodies pass the TLS socket directly, both ways.
    std::string big(3 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i % 251);
    TestSupport::writeFile(dir / "big.bin", big);
    ASSERT_TRUE(connector.uploadFile("/alice", dir / "big.bin", error, "explorer", -1)) << error;
    EXPECT_TRUE(secure.state().node(S::ACCOUNT, "/alice/big.bin")->content == big);
    ASSERT_TRUE(connector.downloadFile("/alice", "big.bin", dir / "back.bin", error, "explorer", -1, -1)) << error;
    EXPECT_TRUE(TestSupport::readFile(dir / "back.bin") == big);

    // A chunked body is read off the TLS socket too, and must end with its last chunk.
    secure.faults().add("/core/downloadfile", FakeFault::chunked());
    ASSERT_TRUE(connector.downloadFile("/alice", "big.bin", dir / "chunked.bin", error, "explorer", -1, -1)) << error;
    EXPECT_TRUE(TestSupport::readFile(dir / "chunked.bin") == big);
    // The body is cut after 1 MiB with no last chunk, so the download fails and reports how many
    // bytes arrived.
    secure.faults().add("/core/downloadfile", FakeFault::chunked(1024 * 1024));
    EXPECT_FALSE(connector.downloadFile("/alice", "big.bin", dir / "chunked.bin", error, "explorer", -1, -1));
    EXPECT_EQ(error, "Failed: Download incomplete, received 1048576 bytes");
}
