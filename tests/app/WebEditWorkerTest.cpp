/*
 * Drives FSWebEditWorker passes over edit folders made by real launches or by hand. The tests
 * check what each pass uploads, writes back into the records, removes and tells the user. A test
 * opens a file through the fixture, saves new content the way an editor does, and calls
 * doProcessChange directly, using clockAhead to move past the folder age limit. Faults and
 * permission changes on the fake server produce refused or unanswered requests. The last monitor
 * test starts the worker instead, so that its own monitor triggers the passes.
 */
#include "QuickEditFixture.h"

#include "LevelLogCapture.h"
#include "Util.h"
#include "VariantRow.h"

#include <Poco/File.h>

#include <cstdio>
#include <functional>
#include <set>
#include <fcntl.h>
#include <unistd.h>

using namespace AppTest;
using Ombrix::Sync::FSWebEditWorker;
using Ombrix::Sync::QuickEditInfo;

namespace {

// Tracks which edit folders the test has already seen, so a second openOne can pick out the new
// folder among several.
class WebEditWorker : public QuickEditFixture {
public:
    // Opens docs/a.txt ("v1") for editing; returns its edit folder.
    std::string openOne(const std::string& rel = "docs/a.txt")
    {
        putServerFile(home(rel), "v1");
        EXPECT_TRUE(launch(home(rel)));
        // Launch notices are cleared, so the tests see only what the worker's passes report.
        events->clear();
        return newestFolder();
    }
    std::string newestFolder()
    {
        // Returns the first listed folder that is not yet in known and adds it. Each folder is
        // handed out once, so a call with no new launch fails the test.
        for (const std::string& name : editFolders()) {
            if (!known.count(name)) {
                known.insert(name);
                return webEdit + "/" + name;
            }
        }
        ADD_FAILURE() << "no new edit folder";
        return std::string();
    }
    // Saves new content as an editor does: written beside, then renamed into place.
    void save(const std::string& folder, const std::string& content)
    {
        // The scratch file sits in the temp dir, outside the quick-edit folder. The rename
        // replaces the local copy with a new file rather than rewriting it in place.
        const std::string scratch = dir / "scratch";
        TestSupport::writeFile(scratch, content);
        ASSERT_EQ(0, std::rename(scratch.c_str(), localFile(folder).c_str()));
    }
    static std::string checksumOf(const std::string& file)
    {
        std::string sum;
        // Checksums the whole file with the same call as the launch test, for comparison with the
        // record's checksum.
        EXPECT_TRUE(Ombrix::Util::getFileCRC(file, sum, 0, -1));
        return sum;
    }
    bool exists(const std::string& path) const { return Poco::File(path).exists(); }
    std::vector<std::string> serverNames(const std::string& folder)
    {
        return server.state().childNames(S::ACCOUNT, home(folder));
    }

    std::set<std::string> known;
};

// A hand-made edit folder with a file and a record of the given fields.
std::string makeFolder(const std::string& webEdit, const std::string& name, const Ombrix::Data::VariantRow& row,
                       const std::string& content = "text")
{
    // Writing file/a.txt creates the folder. An empty row writes no record, which gives a folder
    // without editinfo.xml.
    const std::string folder = webEdit + "/" + name;
    TestSupport::writeFile(folder + "/file/a.txt", content);
    if (!row.empty()) {
        EXPECT_TRUE(row.write(folder + "/editinfo.xml"));
    }
    return folder;
}

} // namespace

TEST_F(WebEditWorker, ASavedEditGoesUpOnceAndItsRecordFollows)
{
    const std::string folder = openOne();
    auto worker = makeWorker();

    // The new content is 12 bytes, longer than "v1", so the record's size must become 12.
    save(folder, "v2 is longer");
    worker->doProcessChange();
    EXPECT_EQ(1u, uploads());
    EXPECT_EQ("v2 is longer", serverContent(home("docs/a.txt")));
    const QuickEditInfo after = info(folder);
    const std::string file = after.filePath(folder);
    EXPECT_EQ(12u, after.size);
    EXPECT_EQ(Poco::File(file).getLastModified().utcTime(), after.modified);
    EXPECT_EQ(checksumOf(file), after.checksum);
    EXPECT_EQ((std::vector<std::string>{"a.txt saved to cloud"}), notices());

    // Nothing new, or the same bytes saved again: nothing to send.
    worker->doProcessChange();
    save(folder, "v2 is longer");
    worker->doProcessChange();
    EXPECT_EQ(1u, uploads());

    // The server now holds this client's own upload: the next save goes over it, not beside it.
    save(folder, "v3");
    worker->doProcessChange();
    EXPECT_EQ(2u, uploads());
    EXPECT_EQ("v3", serverContent(home("docs/a.txt")));
    // Only a.txt is listed, so the upload replaced the file instead of making a conflict copy.
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), serverNames("docs"));
}

TEST_F(WebEditWorker, AServerCopyChangedMeanwhileIsNeverOverwritten)
{
    const std::string folder = openOne();
    auto worker = makeWorker();
    // A later server time and new content make it look as if someone else saved the file after it
    // was opened.
    putServerFile(home("docs/a.txt"), "their edit", Poco::Timestamp::fromEpochTime(1700000500));

    save(folder, "my edit");
    worker->doProcessChange();
    EXPECT_EQ("their edit", serverContent(home("docs/a.txt")));
    const std::vector<std::string> names = serverNames("docs");
    ASSERT_EQ(2u, names.size());
    // The conflict copy is whichever of the two names is not a.txt, so the listing order is not
    // relied on.
    const std::string conflict = names[0] == "a.txt" ? names[1] : names[0];
    // The copy keeps the stem and extension, with a marker holding the fixture's friendly name
    // without its space in between.
    EXPECT_EQ(0u, conflict.find("a(Conflict_Laptop7_")) << conflict;
    EXPECT_EQ(".txt", conflict.substr(conflict.size() - 4));
    EXPECT_EQ("my edit", serverContent(home("docs/" + conflict)));
    EXPECT_EQ((std::vector<std::string>{"a.txt was changed on the cloud meanwhile; your edit was saved to cloud as " +
                                        conflict}),
              notices());

    // Later saves of this edit go to its conflict copy, not to a new one each time.
    save(folder, "my second edit");
    worker->doProcessChange();
    // There are still two names, because the second save updates the existing conflict copy.
    EXPECT_EQ(2u, serverNames("docs").size());
    EXPECT_EQ("my second edit", serverContent(home("docs/" + conflict)));
    EXPECT_EQ("their edit", serverContent(home("docs/a.txt")));
}

TEST_F(WebEditWorker, AServerCopyDeletedMeanwhileIsPutBackUnderItsName)
{
    const std::string folder = openOne();
    // The server copy is removed after the open. The save must recreate a.txt rather than make a
    // conflict copy.
    ASSERT_TRUE(server.state().removeItem(S::ACCOUNT, home("docs/a.txt")));
    save(folder, "kept");
    makeWorker()->doProcessChange();
    EXPECT_EQ("kept", serverContent(home("docs/a.txt")));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), serverNames("docs"));
}

TEST_F(WebEditWorker, AFolderGoesOnlyWhenLeftAloneLongEnoughAndNobodyHoldsItOpen)
{
    const std::string folder = openOne();
    auto worker = makeWorker();

    // 23 hours 59 minutes is short of the age limit, so the folder stays. The step to 24 hours and
    // one minute below goes past it.
    clockAhead(Poco::Timespan(23 * Poco::Timespan::HOURS + 59 * Poco::Timespan::MINUTES));
    worker->doProcessChange();
    EXPECT_TRUE(exists(folder));

    clockAhead(Poco::Timespan(24 * Poco::Timespan::HOURS + Poco::Timespan::MINUTES));
    {
        // An open descriptor on the local copy keeps the folder even past the limit. Once it is
        // closed, the next pass removes the folder.
        const int fd = ::open(localFile(folder).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        worker->doProcessChange();
        ::close(fd);
        EXPECT_TRUE(exists(folder)) << "an editor still has the file open";
    }
    worker->doProcessChange();
    EXPECT_FALSE(exists(folder));
    // Removing an unchanged folder uploads nothing.
    EXPECT_EQ(0u, uploads());
}

TEST_F(WebEditWorker, ADeletedFileTakesItsFolderOnlyAfterTheLimit)
{
    const std::string folder = openOne();
    auto worker = makeWorker();
    ASSERT_EQ(0, std::remove(localFile(folder).c_str()));
    worker->doProcessChange();
    EXPECT_TRUE(exists(folder)) << "an editor may be writing the file anew";
    // At 25 hours, past the limit, the folder with the deleted file goes without any upload.
    clockAhead(Poco::Timespan(25 * Poco::Timespan::HOURS));
    worker->doProcessChange();
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(0u, uploads());
}

// Records the worker cannot use: each affects its own folder only, while a good entry beside them
// is still sent in the same pass.
TEST_F(WebEditWorker, BadRecordsAffectOnlyTheirOwnFolder)
{
    const std::string good = openOne();
    save(good, "good edit");

    using Ombrix::Data::VariantField;
    // A complete record, but with a wrong checksum and a zero time. Each variant below breaks one
    // field of it.
    Ombrix::Data::VariantRow complete;
    complete["path"] = VariantField("/alice/docs");
    complete["name"] = VariantField("a.txt");
    complete["size"] = VariantField(Poco::UInt64(4));
    complete["modified"] = VariantField(Poco::UInt64(0));
    complete["checksum"] = VariantField("not the checksum");
    Ombrix::Data::VariantRow noChecksum = complete;
    noChecksum.remove("checksum");
    Ombrix::Data::VariantRow noName = complete;
    noName.remove("name");
    Ombrix::Data::VariantRow textSize = complete;
    textSize["size"] = VariantField("four");
    Ombrix::Data::VariantRow climbing = complete;
    // The name climbs out of file/ with "..", so this folder must be neither used nor removed.
    climbing["name"] = VariantField("../a.txt");

    const std::string missingKey = makeFolder(webEdit, "missing-key", noChecksum);
    const std::string missingName = makeFolder(webEdit, "missing-name", noName);
    const std::string noRecord = makeFolder(webEdit, "no-record", Ombrix::Data::VariantRow());
    const std::string malformed = makeFolder(webEdit, "malformed", textSize);
    const std::string outside = makeFolder(webEdit, "outside", climbing);
    const std::string broken = makeFolder(webEdit, "broken", Ombrix::Data::VariantRow());
    // The XML is cut short and has a uint64 field holding text, so the record cannot be parsed.
    TestSupport::writeFile(broken + "/editinfo.xml", "<row><field name=\"name\" type=\"uint64\">x</field>");
    // A plain file among the folders must be left alone, not treated as an edit folder.
    TestSupport::writeFile(webEdit + "/stray.txt", "a plain file in the quick-edit folder");

    auto worker = makeWorker();
    worker->doProcessChange();
    EXPECT_EQ(1u, uploads()) << "only the good entry is sent";
    EXPECT_EQ("good edit", serverContent(home("docs/a.txt")));
    for (const std::string& folder : {missingKey, missingName, noRecord, malformed, outside, broken})
        EXPECT_TRUE(exists(folder)) << folder;

    clockAhead(Poco::Timespan(25 * Poco::Timespan::HOURS));
    worker->doProcessChange();
    EXPECT_EQ(1u, uploads());
    EXPECT_FALSE(exists(missingKey)) << "an incomplete record goes once left alone";
    // A missing name, an absent record, a text size, a climbing name or unparsable XML give the
    // worker no file it can place, so these folders stay even past the limit.
    for (const std::string& folder : {missingName, noRecord, malformed, outside, broken})
        EXPECT_TRUE(exists(folder)) << "never removed without a usable record: " << folder;
    EXPECT_TRUE(exists(webEdit + "/stray.txt"));
}

TEST_F(WebEditWorker, ARefusedUploadKeepsTheRecordAndIsTriedAgain)
{
    const std::string folder = openOne();
    const QuickEditInfo before = info(folder);
    // With the second permission flag off on docs, the upload is refused. Turning it back on later
    // lets the retry succeed.
    server.state().setPermission(S::ACCOUNT, home("docs"), true, false);
    save(folder, "v2");
    auto worker = makeWorker();
    worker->doProcessChange();
    EXPECT_EQ((std::vector<std::string>{"a.txt error saving to cloud"}), notices());
    EXPECT_EQ("v1", serverContent(home("docs/a.txt")));
    // The record stays as it was before the save, so the next pass still sees the change and sends
    // it.
    EXPECT_EQ(before.checksum, info(folder).checksum);
    EXPECT_EQ(before.modified, info(folder).modified);

    server.state().setPermission(S::ACCOUNT, home("docs"), true, true);
    worker->doProcessChange();
    EXPECT_EQ("v2", serverContent(home("docs/a.txt")));
    EXPECT_EQ("a.txt saved to cloud", notices().back());
}

TEST_F(WebEditWorker, ARefusedLoginSendsTheUserToLogInAnUnreachableServerIsANotice)
{
    // Each case spoils one field of the worker's settings. A wrong password must bring up the
    // login dialog once; an unreachable port must give a single notice and no dialog.
    struct Case {
        std::string label;
        std::function<void(RecordMap&)> spoil;
        std::size_t loginDialogs;
        std::vector<std::string> notices;
    } cases[] = {
        {"refused", [](RecordMap& m) { (*m)[Ombrix::PASSWORD_KEY] = "wrong"; }, 1, {}},
        {"unreachable",
         [](RecordMap& m) { (*m)[Ombrix::URL_KEY] = "http://127.0.0.1:" + std::to_string(S::closedPort()); }, 0,
         {"Failed Login to save edited file"}},
    };
    // Two pending saves show that a login problem is reported once per pass, not once per file.
    const std::string first = openOne("docs/a.txt");
    const std::string second = openOne("docs/b.txt");
    save(first, "edit one");
    save(second, "edit two");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        events->clear();
        // Settings are rebuilt for each case, because spoil changes them in place.
        settingsForWorker = S::make(server.baseUrl());
        c.spoil(settingsForWorker.front());
        server.requests().clear();
        makeWorker()->doProcessChange();
        // The login dialog is counted through SHOW_2FA_DIALOG events.
        EXPECT_EQ(c.loginDialogs, events->count(Ombrix::Sync::SHOW_2FA_DIALOG));
        EXPECT_EQ(0u, events->count(Ombrix::Sync::SHOW_AUTHCODE_TIMEOUT_DIALOG));
        EXPECT_EQ(c.notices, notices()) << "told once for the whole pass";
        EXPECT_EQ(0u, uploads());
        EXPECT_EQ("v1", serverContent(home("docs/a.txt")));
    }
    // With the real settings restored, both saves kept through the failed passes go up.
    settingsForWorker = settings;
    makeWorker()->doProcessChange();
    EXPECT_EQ("edit one", serverContent(home("docs/a.txt")));
    EXPECT_EQ("edit two", serverContent(home("docs/b.txt")));
}

TEST_F(WebEditWorker, AChecksumThatCannotBeTakenChangesNothing)
{
    const std::string folder = openOne();
    const QuickEditInfo before = info(folder);
    const std::string file = localFile(folder);
    ASSERT_EQ(0, std::remove(file.c_str()));
    Poco::File(file).createDirectories(); // something that exists and cannot be read as a file
    auto worker = makeWorker();
    // Neither a pass nor going past the age limit may upload, rewrite the record or remove a
    // folder whose file cannot be checksummed.
    worker->doProcessChange();
    clockAhead(Poco::Timespan(25 * Poco::Timespan::HOURS));
    worker->doProcessChange();
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ(before.checksum, info(folder).checksum);
    EXPECT_TRUE(exists(folder));
}

TEST_F(WebEditWorker, APassAfterTheStopRequestSendsAndRemovesNothing)
{
    const std::string folder = openOne();
    save(folder, "v2");
    clockAhead(Poco::Timespan(25 * Poco::Timespan::HOURS));
    auto worker = makeWorker();
    // shutdown comes before the pass. Even with a save pending and the folder past the age limit,
    // nothing is sent or removed.
    worker->shutdown();
    worker->doProcessChange();
    EXPECT_EQ(0u, uploads());
    EXPECT_TRUE(exists(folder));
}

TEST_F(WebEditWorker, AMissingQuickEditFolderEndsThePassQuietly)
{
    auto worker = makeWorker();
    worker->doProcessChange();
    // The pass is counted although the quick-edit folder never existed, and the pass does not
    // create it.
    EXPECT_EQ(1u, worker->passCount());
    EXPECT_FALSE(exists(webEdit));
}

// The real thing: the worker's own monitor sees the save, and a save made while the worker was
// not running goes up at its start.
TEST_F(WebEditWorker, SavesReachTheServerThroughTheMonitor)
{
    const std::string folder = openOne();
    save(folder, "saved while the client was down");
    auto worker = makeWorker();
    TestSupport::LevelLogCapture monitorLog("FSMonitorWebEdit");
    // The save made before startup goes up without any hand-called pass, and the first notice
    // below marks it.
    ASSERT_TRUE(worker->startup());
    EXPECT_TRUE(monitorLog.contains("FS Monitoring  " + webEdit)) << "the monitor logs under its own name";
    // The test waits for one recorded notification before it reads the server.
    ASSERT_TRUE(events->waitFor(Ombrix::Sync::SHOW_NOTIFICATION, 1));
    EXPECT_EQ("saved while the client was down", serverContent(home("docs/a.txt")));

    // This save reaches the server only because the monitor notices the rename; no pass is called
    // here.
    save(folder, "saved in the editor");
    ASSERT_TRUE(events->waitFor(Ombrix::Sync::SHOW_NOTIFICATION, 2));
    EXPECT_EQ("saved in the editor", serverContent(home("docs/a.txt")));
    EXPECT_EQ((std::vector<std::string>{"a.txt saved to cloud", "a.txt saved to cloud"}), notices());
    worker->shutdown();
    // Two uploads: the one made at startup and the one triggered by the monitor.
    EXPECT_EQ(2u, uploads());
}

// A look at the server's copy that got no answer (when the file was opened, or right after an
// upload) leaves its state unknown, and unknown is not "changed": the next save looks again and
// goes over the copy while the server still holds what this client put or found there; a change
// made there meanwhile still sends the save beside it.
TEST_F(WebEditWorker, AnUnansweredLookIsNoChangeOnTheServer)
{
    // A 500 reply with an error body is the unanswered look that the cases inject.
    const FakeFault noAnswer = FakeFault::reply(500, "<error>busy</error>");
    struct Case {
        std::string label;
        // Opens docs/a.txt with one look failing where the case says; returns the edit folder.
        std::function<std::string(FSWebEditWorker&)> arrange;
        // Someone else saves the server's copy before the next save here.
        bool changedOnServer;
        // The saves went to a conflict copy already before.
        bool besideAlready;
    };
    // The fault on getfilelist hits the look made during the launch, so the record starts without
    // a known server state.
    auto atOpening = [&](FSWebEditWorker&) {
        server.faults().add("/core/getfilelist", noAnswer);
        return openOne();
    };
    // One save goes up, and the look after it gets no answer; with `theirs`, the server's copy
    // was changed before, so that save went to a conflict copy.
    auto afterUpload = [&](bool theirs) {
        // theirs is captured by value because the returned lambda outlives this call.
        return [&, theirs](FSWebEditWorker& worker) {
            const std::string folder = openOne();
            if (theirs)
                putServerFile(home("docs/a.txt"), "their edit", Poco::Timestamp::fromEpochTime(1700000500));
            // The shared flag makes the observer add the fault only at the first upload; later
            // requests pass untouched.
            auto done = std::make_shared<bool>(false);
            server.setRequestObserver([this, noAnswer, done](const FakeRecordedRequest& request) {
                if (!*done && request.path() == "/upload") {
                    *done = true;
                    // The fault is added at the upload, so the getfilelist that follows in the
                    // same pass gets no answer.
                    server.faults().add("/core/getfilelist", noAnswer);
                }
            });
            save(folder, "first save");
            // Saved a while before it goes up (the client was not running, say).
            Poco::File(localFile(folder)).setLastModified(Poco::Timestamp() - 3600 * Poco::Timestamp::resolution());
            worker.doProcessChange();
            // The observer is removed before the checks, so it adds no further faults in later
            // cases.
            server.setRequestObserver(nullptr);
            EXPECT_TRUE(*done);
            // With theirs, the first save went beside a changed file, so docs holds a.txt and one
            // conflict copy.
            EXPECT_EQ(theirs ? 2u : 1u, serverNames("docs").size());
            return folder;
        };
    };
    const Case cases[] = {
        {"no answer at the opening", atOpening, false, false},
        {"no answer after an upload", afterUpload(false), false, false},
        {"no answer after an upload to a conflict copy", afterUpload(true), false, true},
        {"no answer at the opening, then a change on the server", atOpening, true, false},
        {"no answer after an upload, then a change on the server", afterUpload(false), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // docs is emptied at each case, so names from earlier cases are not counted.
        for (const std::string& name : serverNames("docs"))
            server.state().removeItem(S::ACCOUNT, home("docs/" + name));
        // The worker is built before arrange, because afterUpload runs a pass with it.
        auto worker = makeWorker();
        const std::string folder = c.arrange(*worker);
        events->clear();
        // The server change comes after arrange, so it falls between the unanswered look and the
        // next save.
        if (c.changedOnServer)
            putServerFile(home("docs/a.txt"), "their edit", Poco::Timestamp::fromEpochTime(1700000500));

        save(folder, "second save");
        worker->doProcessChange();
        save(folder, "third save");
        worker->doProcessChange();

        const std::vector<std::string> names = serverNames("docs");
        if (c.changedOnServer) {
            ASSERT_FALSE(notices().empty());
            EXPECT_EQ(0u, notices().front().find("a.txt was changed on the cloud meanwhile; your edit was saved to "
                                                 "cloud as a(Conflict_Laptop7_"))
                << notices().front();
            EXPECT_EQ("a.txt saved to cloud", notices().back());
        } else {
            EXPECT_EQ((std::vector<std::string>{"a.txt saved to cloud", "a.txt saved to cloud"}), notices())
                << "no conflict notice";
        }
        // With no server change and no earlier conflict copy, both saves must go over a.txt
        // itself.
        if (!c.changedOnServer && !c.besideAlready) {
            EXPECT_EQ((std::vector<std::string>{"a.txt"}), names) << "no conflict copy";
            EXPECT_EQ("third save", serverContent(home("docs/a.txt")));
            continue;
        }
        // Otherwise exactly one conflict copy takes every save, and a.txt keeps the other edit.
        ASSERT_EQ(2u, names.size()) << "one conflict copy, not one per save";
        const std::string conflict = names[0] == "a.txt" ? names[1] : names[0];
        EXPECT_EQ(0u, conflict.find("a(Conflict_Laptop7_")) << conflict;
        EXPECT_EQ("their edit", serverContent(home("docs/a.txt")));
        EXPECT_EQ("third save", serverContent(home("docs/" + conflict)));
    }
}

// The look before a save gets no answer: nothing is sent, the save stays as it is and goes up,
// over the file itself, at the next try.
TEST_F(WebEditWorker, ASaveWhoseLookGetsNoAnswerGoesUpAtTheNextTry)
{
    const std::string folder = openOne();
    const QuickEditInfo before = info(folder);
    auto worker = makeWorker();
    save(folder, "kept for later");
    // The fault is added after the launch, so only the look before this save fails.
    server.faults().add("/core/getfilelist", FakeFault::reply(500, "<error>busy</error>"));
    worker->doProcessChange();
    EXPECT_EQ(0u, uploads());
    EXPECT_EQ("v1", serverContent(home("docs/a.txt")));
    EXPECT_EQ("kept for later", TestSupport::readFile(localFile(folder)));
    EXPECT_EQ(before.checksum, info(folder).checksum) << "still a save to send";
    EXPECT_EQ((std::vector<std::string>{"a.txt error saving to cloud"}), notices());

    // No new fault is added, so this retry's look is answered and the kept save goes over a.txt.
    worker->doProcessChange();
    EXPECT_EQ("kept for later", serverContent(home("docs/a.txt")));
    EXPECT_EQ((std::vector<std::string>{"a.txt"}), serverNames("docs"));
    EXPECT_EQ("a.txt saved to cloud", notices().back());
}
