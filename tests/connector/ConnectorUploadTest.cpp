// Uploads, plain and chunked: the exact bytes on the wire, and what the server's tree holds after.

#include "ConnectorFilesFixture.h"
#include "LogCapture.h"

#include <Poco/DateTime.h>
#include <Poco/Event.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace S = ConnectorTestSettings;

namespace {
const std::string UPLOAD = "/upload";
const std::string BOUNDARY = "---------------------------248221545120005";

// 2014-03-05 09:07:41 UTC
Poco::Timestamp sampleTime() { return Poco::DateTime(2014, 3, 5, 9, 7, 41).timestamp(); }
const std::string SAMPLE_DATE = "2014-03-05%2009%3A07%3A41";

std::string multipart(const std::string& headerName, const std::string& content)
{
    return "--" + BOUNDARY + "\r\n" + "Content-Disposition: form-data; name=\"filedata\"; filename=\"" + headerName +
           "\"\r\n" + "Content-Type: application/octet-stream\r\n" + "\r\n" + content + "\r\n" + "--" + BOUNDARY +
           "--\r\n";
}
} // namespace

class Upload : public ConnectorFiles {
protected:
    Upload() { makeFolder(home("docs")); }

    std::string writeDated(const std::string& rel, const std::string& content)
    {
        const std::string path = writeLocal(rel, content);
        Poco::File(path).setLastModified(sampleTime());
        return path;
    }
    bool upload(const std::string& localPath, const std::string& folder = home("docs"))
    {
        error.clear();
        return connector->uploadFile(folder, localPath, error, "explorer", -1);
    }
    bool chunked(const std::string& localPath, std::int64_t chunkSize, const std::string& date = std::string(),
                 const std::string& folder = home("docs"))
    {
        error.clear();
        return connector->chunkedUploadFile(folder, localPath, error, cancel, "explorer", chunkSize, date);
    }

    Poco::Event cancel{Poco::Event::EVENT_AUTORESET};
    std::string error;
};

// Two cases must arrive unchanged. The first has content holding CRLF and "--" text that is not
// the real delimiter. The second has a name with multi-byte UTF-8 characters.
TEST_F(Upload, TheBodyIsByteExactAndTheServerStoresTheFileWithItsDate)
{
    struct Case {
        std::string name;
        std::string content;
    };
    for (const Case& c : {Case{"hello.txt", "Hi!\r\n--not a boundary\r\n"}, Case{"Grüße 日本.txt", "x"}}) {
        const std::string path = writeDated(c.name, c.content);
        ASSERT_TRUE(upload(path)) << c.name << ": " << error;

        const FakeRecordedRequest r = server.requests().lastTo(UPLOAD);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.version, "HTTP/1.1");
        // The query comes in a fixed order: appname, path (form-encoded), expandzip=0, date,
        // overwrite=1.
        EXPECT_EQ(r.target, "/upload?appname=explorer&path=%2Falice%2Fdocs&expandzip=0&date=" + SAMPLE_DATE +
                                "&overwrite=1");
        EXPECT_EQ(r.header("Content-Type"), "multipart/form-data; boundary=" + BOUNDARY);
        // There is no chunked transfer encoding, because the body's length is known before
        // sending.
        EXPECT_FALSE(r.hasHeader("Transfer-Encoding"));
        // For hello.txt the length is 200 + 9 name bytes + 23 content bytes = 232. size() counts
        // UTF-8 bytes, so the second name counts each multi-byte character in full.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(200 + c.name.size() + c.content.size()));
        EXPECT_EQ(r.body, multipart(c.name, c.content));
        // The upload goes out with the connector's session cookie.
        EXPECT_TRUE(r.hasHeader("Cookie"));

        EXPECT_EQ(serverContent(home("docs/" + c.name)), c.content);
        // The server takes the file's time from the date parameter, so it equals the time
        // writeDated set locally.
        EXPECT_EQ(server.state().node(S::ACCOUNT, home("docs/" + c.name))->modified, sampleTime());
    }
}

// An empty file still makes exactly one request, whose part holds zero content bytes.
TEST_F(Upload, AnEmptyFileIsOneRequestWithAnEmptyPart)
{
    const std::string path = writeLocal("empty.bin", "");
    ASSERT_TRUE(upload(path)) << error;
    const FakeRecordedRequest r = server.requests().lastTo(UPLOAD);
    // The length is the 200 framing bytes plus the 9 bytes of "empty.bin" = 209.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(200 + std::string("empty.bin").size()));
    EXPECT_EQ(serverContent(home("docs/empty.bin")), "");
}

TEST_F(Upload, NamesThatCannotBeSentAreRefusedAndOthersArriveExactlyAsNamed)
{
    // '"', CR and LF could end the quoted name and forge header parameters; escaped, they would make
    // names ambiguous ("a%22b.txt" is a name of its own). Such files are refused before sending.
    for (const std::string name : {"evil\"; name=\"other.txt", "two\r\nlines.txt", "cr\ronly.txt"}) {
        const std::string path = writeLocal(name, "data");
        EXPECT_FALSE(upload(path)) << name;
        EXPECT_EQ(error, "Failed: The file name holds a '\"', CR or LF, which an upload cannot carry");
        // The refusal is classed Local, since it is decided before any network traffic.
        EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Local);
        // This is a fresh, unset event, so cancellation plays no part in the chunked refusal.
        Poco::Event cancel;
        EXPECT_FALSE(connector->chunkedUploadFile(home("docs"), path, error, cancel, "explorer", 4, ""));
    }
    // Neither method sent any of the three refused names.
    EXPECT_EQ(server.requests().countTo(UPLOAD), 0u);

    // These names look escaped or special in a header, yet they go out as they are. Only '"', CR
    // and LF are refused.
    for (const std::string name : {"a%22b.txt", "a\\b.txt", "semi;colon=x.txt"}) {
        const std::string path = writeLocal(name, "data");
        ASSERT_TRUE(upload(path)) << name << ": " << error;
        const FakeRecordedRequest r = server.requests().lastTo(UPLOAD);
        EXPECT_EQ(r.body, multipart(name, "data"));
        ASSERT_EQ(r.parts.size(), 1u);
        EXPECT_EQ(r.parts[0].name, "filedata") << "the name parameter stays the client's";
        EXPECT_EQ(r.parts[0].fileName, name) << "the server reads the name exactly as sent";
        EXPECT_EQ(serverContent(home("docs/" + name)), "data");
    }
    // The refused names left no file behind, so docs holds just the three accepted ones.
    EXPECT_EQ(server.state().childNames(S::ACCOUNT, home("docs")).size(), 3u);
}

TEST_F(Upload, AnExistingFileGetsANewVersion)
{
    // The server copy exists before the upload, so the upload becomes a second version rather than
    // a new file.
    putFile(home("docs/v.txt"), "first");
    ASSERT_TRUE(upload(writeLocal("v.txt", "second"))) << error;
    const auto node = server.state().node(S::ACCOUNT, home("docs/v.txt"));
    EXPECT_EQ(node->content, "second");
    EXPECT_EQ(node->version, 2);
    // The replaced content is kept as the first entry of versions.
    EXPECT_EQ(node->versions.at(0).content, "first");
}

TEST_F(Upload, SuccessNeedsASuccessStatusAndTheServersSuccessText)
{
    struct Case {
        int status;
        std::string reply;
        bool ok;
    };
    const std::string path = writeLocal("s.txt", "s");
    // Cases: both accepted success texts with 200, and a 500 whose page contains a success text
    // (the status alone fails it). Then a 401, and a 200 whose text reports a failure.
    for (const Case& c : {Case{200, "OK", true}, Case{200, "Upload Succeeded", true},
                          Case{500, "<html><body>Internal error. Upload Succeeded? No.</body></html>", false},
                          Case{401, "OK?", false}, Case{200, "Upload failed: quota exceeded", false}}) {
        // Each fault answers only the next /upload request, so every case sees exactly its own
        // reply.
        server.faults().add(UPLOAD, FakeFault::reply(c.status, c.reply, "text/plain"));
        EXPECT_EQ(upload(path), c.ok) << c.status << " " << c.reply;
        // On failure the error is the reply body verbatim; on success it stays "".
        EXPECT_EQ(error, c.ok ? "" : c.reply);
        if (c.status == 401) {
            EXPECT_FALSE(connector->isAuthenticated()) << "a dead login is not kept";
            EXPECT_EQ(connector->getLastOutcome(), Ombrix::OmbrixOutcome::Unauthorized);
            // The 401 dropped the login, so the connector logs in again before the next case.
            ASSERT_TRUE(connector->Authenticate(false));
        } else if (!c.ok) {
            // Other failures are split by status: 5xx counts as Transport, anything else (here the
            // 200 failure text) as Refused.
            EXPECT_EQ(connector->getLastOutcome(),
                      c.status >= 500 ? Ombrix::OmbrixOutcome::Transport : Ombrix::OmbrixOutcome::Refused);
        }
    }
}

TEST_F(Upload, TheServersRefusalIsTheErrorText)
{
    // With every session expired, the server's refusal text is what the caller gets as the error.
    server.state().expireAllSessions();
    EXPECT_FALSE(upload(writeLocal("late.txt", "x")));
    EXPECT_EQ(error, "Upload failed: session not valid, login required");

    ASSERT_TRUE(connector->Authenticate(false));
    // The target folder does not exist on the server, so the upload fails with the server's
    // folder-not-found refusal.
    EXPECT_FALSE(upload(writeLocal("nowhere.txt", "x"), home("no such folder")));
    EXPECT_EQ(error, "Upload failed: target folder not found");

    putFile(home("docs/theirs.txt"), "bob's");
    // The file is locked by another account, so the upload is refused.
    server.state().lockFile(S::ACCOUNT, home("docs/theirs.txt"), "bob");
    EXPECT_FALSE(upload(writeLocal("theirs.txt", "mine")));
    EXPECT_EQ(error, "Upload failed: file is locked by another user");
    // The refused upload left the lock holder's content in place.
    EXPECT_EQ(serverContent(home("docs/theirs.txt")), "bob's");
}

TEST_F(Upload, LocalProblemsSendNothing)
{
    struct Case {
        std::string path;
        bool loggedIn;
        std::string error;
    };
    // A second connector built from the same settings that never authenticates; it serves the
    // not-logged-in case.
    Ombrix::OmbrixConnector loggedOut(S::make(server.baseUrl()), true, S::AGENT);
    makeFolder(home("docs"));
    // Writing a file inside creates local("folder") as a directory, which the upload cannot open
    // as a file.
    TestSupport::writeFile(local("folder/inside.txt"), "x");
    // The first two cases fail on opening the path. The third fails on the missing login even
    // though its file exists.
    for (const Case& c : {Case{local("missing.txt"), true, "Failed: Opening File for upload"},
                          Case{local("folder"), true, "Failed: Opening File for upload"},
                          Case{writeLocal("ok.txt", "x"), false, "Failed: No Authentication to Upload File"}}) {
        // Each case runs through both upload methods on the chosen connector and must give the
        // same error from each.
        Ombrix::OmbrixConnector& who = c.loggedIn ? *connector : loggedOut;
        error.clear();
        EXPECT_FALSE(who.uploadFile(home("docs"), c.path, error, "explorer", -1)) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        error.clear();
        EXPECT_FALSE(who.chunkedUploadFile(home("docs"), c.path, error, cancel, "explorer", 4, "")) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    error.clear();
    // A chunk size of 0 is refused before anything is sent.
    EXPECT_FALSE(connector->chunkedUploadFile(home("docs"), local("ok.txt"), error, cancel, "explorer", 0, ""));
    EXPECT_EQ(error, "Failed: Invalid chunk size");
    // None of the failing calls above reached the server.
    EXPECT_EQ(server.requests().countTo(UPLOAD), 0u);
}

TEST_F(Upload, ChunksCarryOffsetsAndCompleteFlagsOverOneConnection)
{
    const std::string content = "0123456789";
    const std::string path = writeDated("ten.bin", content);
    std::mutex seenMutex;
    // Holds one snapshot of the connector's upload list per upload request. The observer runs on
    // the server's side, hence the mutex.
    std::vector<std::map<std::string, int>> progress;
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        if (r.path() != UPLOAD)
            return;
        std::map<std::string, int> now;
        // The snapshot is taken while the client waits for this chunk's reply, so it shows the
        // list mid-upload.
        connector->getCurrentUploadList(now);
        std::lock_guard<std::mutex> lock(seenMutex);
        progress.push_back(now);
    });

    ASSERT_TRUE(chunked(path, 4)) << error;
    server.setRequestObserver(nullptr);

    const auto requests = server.requests().to(UPLOAD);
    ASSERT_EQ(requests.size(), 3u);
    // 10 bytes in chunks of 4 give offsets 0, 4 and 8. Only the last chunk, "89", says complete=1.
    const std::vector<std::pair<std::string, std::string>> expected{{"0", "0"}, {"4", "0"}, {"8", "1"}};
    const std::vector<std::string> pieces{"0123", "4567", "89"};
    std::set<std::string> peers;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const FakeRecordedRequest& r = requests[i];
        // Chunk requests insert offset and complete between expandzip and date. The date comes
        // from the file's time, since none was passed.
        EXPECT_EQ(r.target, "/upload?appname=explorer&path=%2Falice%2Fdocs&expandzip=0&offset=" + expected[i].first +
                                "&complete=" + expected[i].second + "&date=" + SAMPLE_DATE + "&overwrite=1");
        EXPECT_EQ(r.body, multipart("ten.bin", pieces[i]));
        // Each body carries the 7-byte name "ten.bin", so a full chunk is 200 + 7 + 4 = 211 bytes
        // and the last is 209.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(200 + 7 + pieces[i].size()));
        // The server records each request's peer address. One distinct value means the connection
        // was reused for every chunk.
        peers.insert(r.peer);
    }
    EXPECT_EQ(peers.size(), 1u) << "all chunks over one connection";
    // The upload list is keyed by the folder as passed, then "/", then the file name.
    const std::string key = home("docs") + "/ten.bin";
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[0], (std::map<std::string, int>{{key, 0}}));
    // The values are the percentage already sent before each chunk: 4 of 10 bytes gives 40, 8 of
    // 10 gives 80.
    EXPECT_EQ(progress[1], (std::map<std::string, int>{{key, 40}}));
    EXPECT_EQ(progress[2], (std::map<std::string, int>{{key, 80}}));

    // A stale entry goes in first to show that the call replaces the map's content rather than
    // adding to it.
    std::map<std::string, int> after{{"stale", 1}};
    connector->getCurrentUploadList(after);
    EXPECT_TRUE(after.empty());
    EXPECT_EQ(serverContent(home("docs/ten.bin")), content);
    EXPECT_EQ(server.state().node(S::ACCOUNT, home("docs/ten.bin"))->modified, sampleTime());
    // No partial upload is left open on the server.
    EXPECT_EQ(server.state().pendingUploadCount(), 0u);
}

TEST_F(Upload, OneChunkAnEmptyFileAndAFolderWithATrailingSlash)
{
    ASSERT_TRUE(chunked(writeLocal("four.bin", "abcd"), 4)) << error;
    ASSERT_EQ(server.requests().countTo(UPLOAD), 1u);
    // Fields 3 and 4 follow appname, path and expandzip. A 4-byte file in 4-byte chunks is one
    // request that both starts at 0 and completes.
    EXPECT_EQ(server.requests().lastTo(UPLOAD).queryFields().at(3), (std::pair<std::string, std::string>{"offset", "0"}));
    EXPECT_EQ(server.requests().lastTo(UPLOAD).queryFields().at(4),
              (std::pair<std::string, std::string>{"complete", "1"}));
    EXPECT_EQ(serverContent(home("docs/four.bin")), "abcd");

    server.requests().clear();
    ASSERT_TRUE(chunked(writeLocal("nothing.bin", ""), 4)) << error;
    // count() covers every request, not only uploads.
    EXPECT_EQ(server.requests().count(), 0u) << "an empty file sends nothing";
    EXPECT_FALSE(serverHas(home("docs/nothing.bin")));

    std::map<std::string, int> seen;
    // The list is read during the upload, while its entry exists; once the upload ends the entry
    // is gone.
    server.setRequestObserver([&](const FakeRecordedRequest&) { connector->getCurrentUploadList(seen); });
    ASSERT_TRUE(chunked(writeLocal("slash.bin", "12345"), 10, std::string(), home("docs") + "/")) << error;
    server.setRequestObserver(nullptr);
    // Passing "/alice/docs/" and adding "/" before the name gives the double slash.
    EXPECT_EQ(seen.count("/alice/docs//slash.bin"), 1u) << "the key keeps the folder as passed";
}

TEST_F(Upload, CancelStopsBeforeTheNextChunk)
{
    const std::string path = writeLocal("big.bin", "abcdefghij");
    // Set before the call, the cancel is seen ahead of the first chunk, so nothing is sent.
    cancel.set();
    EXPECT_FALSE(chunked(path, 4));
    EXPECT_EQ(error, "Canceled by user");
    EXPECT_EQ(server.requests().countTo(UPLOAD), 0u);
    // After the call the event is no longer set, so it cannot cancel the next upload.
    EXPECT_FALSE(cancel.tryWait(0)) << "the test consumed the signal";

    // Signalled while the second chunk is on its way: that chunk is answered, no third is sent.
    server.setRequestObserver([&](const FakeRecordedRequest& r) {
        // The cancel is set once the server sees the second chunk (offset 4). The client still
        // gets that reply and stops before a third.
        if (r.path() == UPLOAD && r.target.find("offset=4") != std::string::npos)
            cancel.set();
    });
    EXPECT_FALSE(chunked(path, 4));
    server.setRequestObserver(nullptr);
    EXPECT_EQ(error, "Canceled by user");
    // Only the chunks at offsets 0 and 4 were sent.
    EXPECT_EQ(server.requests().countTo(UPLOAD), 2u);
    // No chunk with complete=1 went out, so no file appears on the server.
    EXPECT_FALSE(serverHas(home("docs/big.bin")));
    std::map<std::string, int> after;
    connector->getCurrentUploadList(after);
    // A cancelled upload also leaves no entry in the upload list.
    EXPECT_TRUE(after.empty());
}

TEST_F(Upload, ARefusedChunkEndsTheUploadWithTheReply)
{
    const std::string path = writeLocal("r.bin", "abcdefghij");
    // Queued faults answer successive /upload requests in order. The default FakeFault() takes the
    // first chunk, which the upload gets past, since a second request follows.
    server.faults().add(UPLOAD, FakeFault());
    // This 507 answers the second chunk, and its body becomes the error.
    server.faults().add(UPLOAD, FakeFault::reply(507, "Upload failed: storage full", "text/plain"));
    EXPECT_FALSE(chunked(path, 4));
    EXPECT_EQ(error, "Upload failed: storage full");
    EXPECT_EQ(server.requests().countTo(UPLOAD), 2u);
    EXPECT_FALSE(serverHas(home("docs/r.bin")));

    // A later attempt starts over at offset 0 and completes.
    ASSERT_TRUE(chunked(path, 4)) << error;
    // The retry found no faults left, so all three chunks were accepted.
    EXPECT_EQ(serverContent(home("docs/r.bin")), "abcdefghij");
}

TEST_F(Upload, TheCallersDateIsSentEncodedOnce)
{
    struct Case {
        std::string given;
        std::string sent;
    };
    // Three cases. An already-encoded date passes through unchanged, and a raw date is encoded.
    // Text holding '&' and '=' is encoded too, so it cannot add or override a query parameter.
    for (const Case& c : {Case{SAMPLE_DATE, SAMPLE_DATE}, Case{"2014-03-05 09:07:41", SAMPLE_DATE},
                          Case{"2014-03-05 09:07:41&overwrite=0", "2014-03-05%2009%3A07%3A41%26overwrite%3D0"}}) {
        ASSERT_TRUE(chunked(writeLocal("d.bin", "d"), 4, c.given)) << error;
        const FakeRecordedRequest r = server.requests().lastTo(UPLOAD);
        EXPECT_NE(r.target.find("&date=" + c.sent + "&overwrite=1"), std::string::npos) << r.target;
        // Only the first two cases carry a date the server can read, so only they are checked
        // against the stored time.
        if (c.sent == SAMPLE_DATE) {
            EXPECT_EQ(server.state().node(S::ACCOUNT, home("docs/d.bin"))->modified, sampleTime());
        }
    }
}

TEST_F(Upload, ALargeFileStreamsThroughAndLandsInTheDataFolder)
{
    // 20 MiB + 123 bytes, so the chunk size below does not divide it evenly.
    std::string content(20 * 1024 * 1024 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string path = writeLocal("large.bin", content);

    ASSERT_TRUE(upload(path)) << error;
    const auto node = server.state().node(S::ACCOUNT, home("docs/large.bin"));
    ASSERT_TRUE(node);
    // Content this large is stored as a file in the server's data folder, not held in memory.
    EXPECT_FALSE(node->content.inMemory()) << "large contents are kept in the server's data folder";
    EXPECT_TRUE(node->content == content);
    const FakeRecordedRequest r = server.requests().lastTo(UPLOAD);
    // bodySize counts every byte received: 200 + 9 ("large.bin") + the content.
    EXPECT_EQ(r.bodySize, static_cast<std::int64_t>(200 + 9 + content.size()));
    EXPECT_EQ(r.body.size(), FakeRecordedRequest::CAPTURE_LIMIT) << "the log keeps only the start of a body";

    // 20971643 bytes in chunks of 3145735 make six full chunks and one of 2097233. That is seven
    // requests, after the plain upload's one.
    ASSERT_TRUE(chunked(path, 3 * 1024 * 1024 + 7)) << error;
    EXPECT_EQ(server.requests().countTo(UPLOAD), 1u + 7u);
    EXPECT_TRUE(server.state().node(S::ACCOUNT, home("docs/large.bin"))->content == content);
}

// A file that holds the body's own delimiter (a saved upload, say) would end early on the server;
// it is sent again with a boundary that it does not hold.
TEST_F(Upload, AFileHoldingTheDelimiterIsSentWithAnotherBoundary)
{
    std::string content(40000, 'a');
    // Writes CRLF, "--" and the boundary at offset 20000, the delimiter a body using BOUNDARY
    // would end at. The replaced length equals the inserted one, so the size stays 40000.
    content.replace(20000, 4 + BOUNDARY.size(), "\r\n--" + BOUNDARY);
    // The second content starts with the opening delimiter line itself.
    const std::string starts = "--" + BOUNDARY + "\r\nnot the end";
    for (const std::string& c : {content, starts}) {
        // Clearing the log means only this content's requests are scanned below.
        server.requests().clear();
        const std::string path = writeLocal("saved.http", c);
        ASSERT_TRUE(upload(path)) << error;
        EXPECT_EQ(serverContent(home("docs/saved.http")), c);
        // The abandoned first try may reach the server's log after the accepted one.
        FakeRecordedRequest accepted;
        // Keeps the last request the server parsed without a multipart error, which is the one
        // whose file was stored.
        for (const auto& r : server.requests().to(UPLOAD)) {
            if (r.multipartError.empty())
                accepted = r;
        }
        // The accepted try used a boundary other than BOUNDARY.
        EXPECT_NE(accepted.header("Content-Type"), "multipart/form-data; boundary=" + BOUNDARY);
        // Its declared length matches the bytes the server received, so the changed boundary was
        // counted.
        EXPECT_EQ(accepted.header("Content-Length"), std::to_string(accepted.bodySize));

        // Chunks of 15000 put the delimiter at 20000 inside the second chunk, and the chunked path
        // must cope with it too.
        ASSERT_TRUE(chunked(path, 15000)) << error;
        EXPECT_EQ(serverContent(home("docs/saved.http")), c);
    }
}
