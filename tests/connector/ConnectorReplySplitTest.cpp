// Replies read as the server framed them, however the network splits them, over plain and TLS
// connections, directly and through a proxy: a download is good only with exactly its announced
// bytes, an upload only with its own reply, a connection serves the next request (or an upload's
// next chunk) only when nothing at all is left on it, and framing that leaves a body's end in
// doubt fails the call and closes the connection. The server is a raw loopback one that writes
// exactly the bytes given, cut where told.

#include "ConnectorTestSettings.h"
#include "FakeForwardProxy.h"
#include "FakeXmlReply.h"
#include "OmbrixConstants.h"
#include "ScriptedReplyServer.h"
#include "TestCertificateAuthority.h"
#include "ombrixcbfs_Network.h"

#include "TempDir.h"

#include <Poco/Event.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using Ombrix::OmbrixConnector;
namespace S = ConnectorTestSettings;

namespace {

std::string withLength(const std::string& status, const std::string& body, const std::string& fields = std::string())
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body in chunks of the given sizes (the last takes the rest), then the last chunk.
std::string chunked(const std::string& body, const std::vector<std::size_t>& sizes)
{
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
        const std::size_t n = i < sizes.size() ? std::min(sizes[i], body.size() - at) : body.size() - at;
        std::ostringstream size;
        size << std::hex << n;
        reply += size.str() + "\r\n" + body.substr(at, n) + "\r\n";
        at += n;
    }
    return reply + "0\r\n\r\n";
}

// File bytes that show where any one of them went: no two 4 KiB windows alike.
std::string fileBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string listingOf(const std::string& name)
{
    return FakeXmlReply("entries").record("entry", {{"name", name}, {"type", "file"}, {"size", "1"}}).str();
}

// A listing long enough to be read in several pieces.
std::string longListing(const std::string& name)
{
    FakeXmlReply reply("entries");
    for (int i = 0; i < 60; ++i)
        reply.record("entry", {{"name", name + std::to_string(i)}, {"type", "file"}, {"size", std::string(120, '1')}});
    return reply.str();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How the connector reaches the server. Through a plain proxy the raw server stands in for the
// proxy (a proxy passes the server's bytes on as they come); over TLS the fake proxy's tunnel
// carries them.
struct Route {
    const char* name;
    bool tls;
    bool proxy;
};
const Route ROUTES[] = {
    {"", false, false},
    {" over TLS", true, false},
    {" through a proxy", false, true},
    {" over TLS through a proxy", true, true},
};

// The request target without the scheme and server a request through a proxy names.
std::string pathOf(const ScriptedReplyServer::Request& request)
{
    const std::size_t scheme = request.path.find("://");
    if (scheme == std::string::npos)
        return request.path;
    const std::size_t slash = request.path.find('/', scheme + 3);
    return slash == std::string::npos ? std::string("/") : request.path.substr(slash);
}

class ConnectorReplySplit : public ::testing::Test {
protected:
    ConnectorReplySplit() : ca(dir / "ca"), cert(ca.issueServerCertificate("localhost"))
    {
        Poco::File(dir / "trust").createDirectories();
        Poco::File(ca.certificateFile()).copyTo(dir / "trust" + "/clientca.pem");
        Poco::File(dir / "files").createDirectories();
    }

    std::unique_ptr<ScriptedReplyServer> startServer(bool tls)
    {
        auto server = std::make_unique<ScriptedReplyServer>(
            [this](const ScriptedReplyServer::Request& request) { return answer(request); },
            tls ? cert.certificateFile : std::string(), tls ? cert.privateKeyFile : std::string());
        if (tls)
            OmbrixConnector::initSSL("TLSV1_2_CLIENT_USE", dir / "trust", "");
        return server;
    }

    std::unique_ptr<OmbrixConnector> loggedIn(const ScriptedReplyServer& server, const Route& route = ROUTES[0])
    {
        RecordList settings = S::make(route.proxy && !route.tls ? "http://cloud.example.com" : server.url());
        if (route.proxy) {
            Poco::UInt16 port = server.port();
            if (route.tls) {
                tunnel = std::make_unique<FakeForwardProxy>();
                port = tunnel->port();
            }
            (*settings[0])[Ombrix::HTTP_PROXY_HOST] = "127.0.0.1";
            (*settings[0])[Ombrix::HTTP_PROXY_PORT] = std::to_string(port);
        }
        auto connector = std::make_unique<OmbrixConnector>(settings, true, S::AGENT);
        // A read that waits for bytes that never come fails the case instead of stalling it.
        connector->setTimeoutOverride(std::chrono::milliseconds(3000));
        EXPECT_TRUE(connector->Authenticate(false)) << connector->getLastError();
        return connector;
    }

    // The login and the listing named "second" are answered whole; `next` (or `script`) the rest.
    ScriptedReplyServer::Reply answer(const ScriptedReplyServer::Request& request)
    {
        if (pathOf(request) == Ombrix::OMBRIX_LOGINGUEST_COMMAND)
            return {withLength("200 OK", FakeXmlReply::command("loginguest", "1", "ok")), {}, false};
        if (request.text.find("second") != std::string::npos)
            return {withLength("200 OK", listingOf("second")), {}, false};
        return script ? script(request) : next;
    }

    // The listing asked for after each case, on the same connector: it must get its own reply.
    void expectSecondListing(OmbrixConnector& connector, const std::string& what)
    {
        RecordList entries;
        RecordList meta;
        std::string error;
        ASSERT_TRUE(connector.getFileList("/second", entries, meta, error, 0, false)) << what << ": " << error;
        ASSERT_EQ(entries.size(), 1u) << what;
        EXPECT_EQ(recordValue(entries.front(), "name"), "second") << what;
    }

    TestSupport::TempDir dir;
    TestCertificateAuthority ca;
    TestCertificateAuthority::Issued cert;
    std::unique_ptr<FakeForwardProxy> tunnel;
    ScriptedReplyServer::Reply next;
    // When set, answers in place of `next`.
    ScriptedReplyServer::Script script;
    Poco::Event cancel{Poco::Event::EVENT_AUTORESET};
};

// Where a reply is cut: around its head's end (8 bytes either side); where nothing follows it,
// around body offsets 4088 to 4100 (the library's pieces are 4 KiB, less the bytes it keeps for a
// put-back); and a short reply (an upload's answer) around its end as well, into a reply behind
// it. Never exactly at its end when a reply follows: that one would then come only after the
// client had taken the reply, a race with its next request (the late replies have a test of
// their own, which waits until they lie at the client).
std::vector<std::size_t> cutsOf(const std::string& reply, bool followed)
{
    const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
    const bool shortBody = reply.size() - headEnd <= 64;
    const std::size_t last = shortBody ? reply.size() + (followed ? 8 : 0) : headEnd + 9;
    std::vector<std::size_t> cuts;
    for (std::size_t at = headEnd - 8; at < last; ++at) {
        if (!(followed && at == reply.size()))
            cuts.push_back(at);
    }
    for (std::size_t at = headEnd + 4088; !followed && at <= headEnd + 4100 && at < reply.size(); ++at)
        cuts.push_back(at);
    return cuts;
}

// The calls that read a reply, each checked for exactly what the server sent.
enum class Call { Download, Listing, Upload, ChunkedUpload };

const std::size_t UPLOAD_SIZE = 8000;
const std::int64_t CHUNK_SIZE = 4000;

} // namespace

TEST_F(ConnectorReplySplit, EveryReplyIsReadAsFramedAndOnlyAConnectionWithNothingLeftServesTheNextRequest)
{
    const std::string file = fileBytes(8200);
    const std::string listing = longListing("first");
    const std::string upload = fileBytes(UPLOAD_SIZE);
    const std::string uploadPath = dir / "files" + "/up.bin";
    TestSupport::writeFile(uploadPath, upload);
    const std::string accepted = "Succeeded";
    // Without a length or chunks a reply ends with its connection.
    const std::string toTheEnd = "HTTP/1.1 200 OK\r\n\r\n";
    const struct {
        const char* what;
        Call call;
        std::string reply;
        bool closes;
    } replies[] = {
        {"a download of announced length", Call::Download, withLength("200 OK", file), false},
        {"a chunked download", Call::Download, chunked(file, {4090, 7}), false},
        {"a download to the connection's end", Call::Download, toTheEnd + file, true},
        {"a listing of announced length", Call::Listing, withLength("200 OK", listing), false},
        {"a chunked listing", Call::Listing, chunked(listing, {4093, 1}), false},
        {"a listing to the connection's end", Call::Listing, toTheEnd + listing, true},
        {"an upload's answer of announced length", Call::Upload, withLength("200 OK", accepted), false},
        {"an upload's chunked answer", Call::Upload, chunked(accepted, {4}), false},
        {"an upload's answer to the connection's end", Call::Upload, toTheEnd + accepted, true},
        {"a chunked upload's answers of announced length", Call::ChunkedUpload, withLength("200 OK", accepted), false},
        {"a chunked upload's chunked answers", Call::ChunkedUpload, chunked(accepted, {4}), false},
        {"a chunked upload's answers to the connection's end", Call::ChunkedUpload, toTheEnd + accepted, true},
    };
    // What a server may send after a reply: nothing, or a whole reply that a client reusing the
    // connection would take for the next request's: an upload's next chunk would read it as its
    // success, a listing would list the name it holds.
    const std::string stale = withLength("200 OK", listingOf("Succeeded FORGED"));
    for (const Route& route : ROUTES) {
        auto server = startServer(route.tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server, route);
        ASSERT_TRUE(connector);
        for (const auto& r : replies) {
            for (const bool followed : {false, true}) {
                if (followed && r.closes)
                    continue; // what follows such a reply is its body
                for (const std::size_t cut : cutsOf(r.reply, followed)) {
                    const std::string what = std::string(r.what) + route.name + ", cut at " + std::to_string(cut) +
                                             (followed ? ", a stale reply after it" : "");
                    next = {r.reply + (followed ? stale : std::string()), {cut}, r.closes};
                    const std::size_t before = server->requests().size();
                    std::size_t asked = 1;
                    std::string error;
                    switch (r.call) {
                    case Call::Download: {
                        const std::string target = dir / "files" + "/got.bin";
                        if (Poco::File(target).exists())
                            Poco::File(target).remove();
                        ASSERT_TRUE(connector->downloadFile("/home", "got.bin", target, error, "", -1, -1))
                            << what << ": " << error;
                        ASSERT_EQ(readFile(target), file) << what;
                        break;
                    }
                    case Call::Listing: {
                        RecordList entries;
                        RecordList meta;
                        ASSERT_TRUE(connector->getFileList("/first", entries, meta, error, 0, false)) << what << ": " << error;
                        ASSERT_EQ(entries.size(), 60u) << what;
                        EXPECT_EQ(recordValue(entries.back(), "name"), "first59") << what;
                        break;
                    }
                    case Call::Upload:
                        ASSERT_TRUE(connector->uploadFile("/home", uploadPath, error, "", -1)) << what << ": " << error;
                        break;
                    case Call::ChunkedUpload:
                        ASSERT_TRUE(connector->chunkedUploadFile("/home", uploadPath, error, cancel, "", CHUNK_SIZE, ""))
                            << what << ": " << error;
                        asked = 2;
                        break;
                    }
                    expectSecondListing(*connector, what);
                    const std::vector<ScriptedReplyServer::Request> requests = server->requests();
                    ASSERT_EQ(requests.size(), before + asked + 1) << what;
                    if (r.call == Call::Upload) {
                        EXPECT_NE(requests[before].text.find(upload), std::string::npos) << what;
                    }
                    if (r.call == Call::ChunkedUpload) {
                        EXPECT_NE(requests[before].text.find("&offset=0&complete=0"), std::string::npos) << what;
                        EXPECT_NE(requests[before].text.find(upload.substr(0, CHUNK_SIZE)), std::string::npos) << what;
                        EXPECT_NE(requests[before + 1].text.find("&offset=4000&complete=1"), std::string::npos) << what;
                        EXPECT_NE(requests[before + 1].text.find(upload.substr(CHUNK_SIZE)), std::string::npos) << what;
                    }
                    // Each request goes on the connection of the one before it when that one's reply
                    // left nothing behind and the connection open, and only then.
                    for (std::size_t i = before + 1; i < requests.size(); ++i)
                        EXPECT_EQ(requests[i].connection == requests[i - 1].connection, !followed && !r.closes)
                            << what << ", request " << i - before << " of " << asked + 1;
                }
            }
        }
    }
}

// The server of the report: after an upload's first chunk it sends its answer and, in the same
// write, a second whole answer; the second chunk it reads and never answers (its connection then
// ends). The second chunk's success can only be its own answer, so the upload fails.
TEST_F(ConnectorReplySplit, AChunkedUploadSucceedsOnlyOnItsOwnLastAnswer)
{
    const std::string uploadPath = dir / "files" + "/up.bin";
    TestSupport::writeFile(uploadPath, fileBytes(UPLOAD_SIZE));
    const std::string own = withLength("200 OK", "Succeeded");
    const std::string forged = withLength("200 OK", "Succeeded FORGED");
    for (const Route& route : ROUTES) {
        auto server = startServer(route.tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server, route);
        ASSERT_TRUE(connector);
        script = [&](const ScriptedReplyServer::Request& request) -> ScriptedReplyServer::Reply {
            if (request.text.find("&offset=0&") != std::string::npos)
                return {own + forged, {}, false};
            return {std::string(), {}, true};
        };
        const std::size_t before = server->requests().size();
        std::string error;
        EXPECT_FALSE(connector->chunkedUploadFile("/home", uploadPath, error, cancel, "", CHUNK_SIZE, "")) << route.name;
        EXPECT_FALSE(error.empty()) << route.name;
        const std::vector<ScriptedReplyServer::Request> requests = server->requests();
        ASSERT_EQ(requests.size(), before + 2) << route.name;
        EXPECT_NE(requests[before + 1].connection, requests[before].connection) << route.name;
        script = nullptr;
        expectSecondListing(*connector, route.name);
    }
}

// Bytes a server sends after its reply, once the client has read it, are seen before the
// connection serves another request, however late they come: the next request goes on a new
// connection and gets its own reply.
TEST_F(ConnectorReplySplit, BytesArrivingAfterAReplyWasReadKeepTheConnectionFromServingAgain)
{
    const std::string file = fileBytes(5000);
    const std::string uploadPath = dir / "files" + "/up.bin";
    TestSupport::writeFile(uploadPath, fileBytes(UPLOAD_SIZE));
    const std::string stale = withLength("200 OK", listingOf("Succeeded FORGED"));
    // Through the fake proxy's tunnel the bytes would lie at the proxy, not yet at the client.
    for (const Route& route : {ROUTES[0], ROUTES[1], ROUTES[2]}) {
        auto server = startServer(route.tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server, route);
        ASSERT_TRUE(connector);
        std::size_t late = 0;
        for (const Call call : {Call::Download, Call::Listing, Call::Upload}) {
            const std::string what = std::string(call == Call::Download  ? "a download"
                                                 : call == Call::Listing ? "a listing"
                                                                         : "an upload") +
                                     route.name;
            std::string error;
            const std::size_t before = server->requests().size();
            if (call == Call::Download) {
                next = {withLength("200 OK", file), {}, false, stale};
                const std::string target = dir / "files" + "/late.bin";
                ASSERT_TRUE(connector->downloadFile("/home", "late.bin", target, error, "", -1, -1)) << what << error;
                EXPECT_EQ(readFile(target), file) << what;
            } else if (call == Call::Listing) {
                next = {withLength("200 OK", listingOf("first")), {}, false, stale};
                RecordList entries;
                RecordList meta;
                ASSERT_TRUE(connector->getFileList("/first", entries, meta, error, 0, false)) << what << error;
            } else {
                next = {withLength("200 OK", "Succeeded"), {}, false, stale};
                ASSERT_TRUE(connector->uploadFile("/home", uploadPath, error, "", -1)) << what << error;
            }
            ASSERT_TRUE(server->lateDelivered(++late, std::chrono::seconds(10))) << what;
            expectSecondListing(*connector, what);
            const std::vector<ScriptedReplyServer::Request> requests = server->requests();
            ASSERT_EQ(requests.size(), before + 2) << what;
            EXPECT_NE(requests[before + 1].connection, requests[before].connection) << what;
        }
    }
}

TEST_F(ConnectorReplySplit, FramingThatLeavesTheBodysEndInDoubtFailsTheCallAndClosesTheConnection)
{
    const std::string file = fileBytes(300);
    const std::string uploadPath = dir / "files" + "/up.bin";
    TestSupport::writeFile(uploadPath, fileBytes(UPLOAD_SIZE));
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string withChunks = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string nul(1, '\0');
    // Cases that end with the connection: read to the close, the body would pass for whole.
    const struct {
        const char* what;
        std::string reply;
        bool close = false;
    } cases[] = {
        {"a negative length", head + "Content-Length: -1\r\n\r\n" + file},
        {"a length with a sign", head + "Content-Length: +300\r\n\r\n" + file},
        {"two lengths that differ", head + "Content-Length: 300\r\nContent-Length: 299\r\n\r\n" + file},
        {"a list of lengths that differ", head + "Content-Length: 300, 299\r\n\r\n" + file},
        {"a length and chunks", head + "Content-Length: 300\r\nTransfer-Encoding: chunked\r\n\r\n12c\r\n" + file + "\r\n0\r\n\r\n"},
        {"a transfer coding other than chunks", head + "Transfer-Encoding: gzip, chunked\r\n\r\n12c\r\n" + file + "\r\n0\r\n\r\n"},
        {"a negative status", "HTTP/1.1 -5 OK\r\nContent-Length: 300\r\n\r\n" + file},
        {"a status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 300\r\n\r\n" + file},
        {"a status that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 300\r\n\r\n" + file},
        {"a status below 100", "HTTP/1.1 099 OK\r\nContent-Length: 300\r\n\r\n" + file},
        {"a chunk size with 0x", head + "Transfer-Encoding: chunked\r\n\r\n0x12c\r\n" + file + "\r\n0\r\n\r\n"},
        {"a chunk size with a sign", head + "Transfer-Encoding: chunked\r\n\r\n+12c\r\n" + file + "\r\n0\r\n\r\n"},
        {"a chunk size with a NUL", head + "Transfer-Encoding: chunked\r\n\r\n12c" + std::string(1, '\0') + "x\r\n" + file + "\r\n0\r\n\r\n"},
        {"a chunk size of 17 digits", head + "Transfer-Encoding: chunked\r\n\r\n0000000000000012c\r\n" + file + "\r\n0\r\n\r\n"},
        {"a connection cut inside the chunks", head + "Transfer-Encoding: chunked\r\n\r\n12c\r\n" + file.substr(0, 100), true},
        {"white space before a field's colon", head + "Content-Length : 300\r\n\r\n" + file, true},
        {"an empty Transfer-Encoding", head + "Transfer-Encoding: \r\n\r\n" + file, true},
        {"a NUL in a field value", head + "X-Note: a" + nul + "b\r\nContent-Length: 300\r\n\r\n" + file, true},
        {"a version of letters", "HTTP/1.x 200 OK\r\nContent-Length: 300\r\n\r\n" + file, true},
        {"a version that is not HTTP", "HTTPS1.1 200 OK\r\nContent-Length: 300\r\n\r\n" + file, true},
        {"a line without a colon", head + "Length 300\r\nContent-Length: 300\r\n\r\n" + file, true},
        {"a status of 600", "HTTP/1.1 600 OK\r\nContent-Length: 300\r\n\r\n" + file, true},
        {"a chunk size with white space after it", withChunks + "12c \r\n" + file + "\r\n0\r\n\r\n", true},
        {"a chunk extension without a name", withChunks + "12c;\r\n" + file + "\r\n0\r\n\r\n", true},
        {"a chunk extension with an empty value", withChunks + "12c;a=\r\n" + file + "\r\n0\r\n\r\n", true},
        {"a chunk extension with an open quote", withChunks + "12c;a=\"b\r\n" + file + "\r\n0\r\n\r\n", true},
        {"a chunk extension name with a space", withChunks + "12c;a b\r\n" + file + "\r\n0\r\n\r\n", true},
        {"a trailer line without a colon", withChunks + "12c\r\n" + file + "\r\n0\r\nno colon\r\n\r\n", true},
        {"a trailer with white space before its colon", withChunks + "12c\r\n" + file + "\r\n0\r\nX-T : 1\r\n\r\n", true},
        {"a trailer with a NUL", withChunks + "12c\r\n" + file + "\r\n0\r\nX-T: a" + nul + "\r\n\r\n", true},
    };
    for (const bool tls : {false, true}) {
        auto server = startServer(tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server);
        ASSERT_TRUE(connector);
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (tls ? " over TLS" : "");
            for (const Call call : {Call::Download, Call::Listing, Call::Upload, Call::ChunkedUpload}) {
                next = {c.reply, {}, c.close};
                const std::size_t before = server->requests().size();
                std::string error;
                if (call == Call::Download) {
                    const std::string target = dir / "files" + "/bad.bin";
                    EXPECT_FALSE(connector->downloadFile("/home", "bad.bin", target, error, "", -1, -1)) << what;
                    EXPECT_FALSE(Poco::File(target).exists()) << what;
                } else if (call == Call::Listing) {
                    RecordList entries;
                    RecordList meta;
                    EXPECT_FALSE(connector->getFileList("/bad", entries, meta, error, 0, false)) << what;
                } else if (call == Call::Upload) {
                    EXPECT_FALSE(connector->uploadFile("/home", uploadPath, error, "", -1)) << what << ", an upload";
                } else {
                    EXPECT_FALSE(connector->chunkedUploadFile("/home", uploadPath, error, cancel, "", CHUNK_SIZE, ""))
                        << what << ", a chunked upload";
                    EXPECT_EQ(server->requests().size(), before + 1) << what << ": no chunk after a refused answer";
                }
                EXPECT_FALSE(error.empty()) << what;
                expectSecondListing(*connector, what);
                const std::vector<ScriptedReplyServer::Request> requests = server->requests();
                ASSERT_GE(requests.size(), before + 2) << what;
                EXPECT_NE(requests.back().connection, requests[before].connection) << what;
            }
        }
    }
}

TEST_F(ConnectorReplySplit, InterimRepliesArePassedOverForTheAnswer)
{
    const std::string file = fileBytes(5000);
    auto server = startServer(false);
    std::unique_ptr<OmbrixConnector> connector = loggedIn(*server);
    ASSERT_TRUE(connector);
    for (const std::string interim : {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 102 Processing\r\n\r\n",
                                      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"}) {
        const std::string reply = interim + interim + withLength("200 OK", file);
        next = {reply, {interim.size() - 1, 2 * interim.size() + 3}, false};
        const std::string target = dir / "files" + "/interim.bin";
        if (Poco::File(target).exists())
            Poco::File(target).remove();
        std::string error;
        ASSERT_TRUE(connector->downloadFile("/home", "interim.bin", target, error, "", -1, -1)) << interim << error;
        EXPECT_EQ(readFile(target), file) << interim;
        RecordList entries;
        RecordList meta;
        next = {interim + withLength("200 OK", listingOf("answer")), {}, false};
        ASSERT_TRUE(connector->getFileList("/answer", entries, meta, error, 0, false)) << interim << error;
        ASSERT_EQ(entries.size(), 1u) << interim;
        EXPECT_EQ(recordValue(entries.front(), "name"), "answer") << interim;
    }
    EXPECT_EQ(server->connections(), 1);
}

// A reply head ends at its empty line and nowhere else, on every path that reads one, whole or
// cut anywhere around a long line's 4092nd byte (where the library's piece reading ends a piece)
// and around the head's end: a field line of 4094 bytes is a field like any other, a line with a
// bare CR in it is refused however long it is.
TEST_F(ConnectorReplySplit, AReplyHeadEndsOnlyAtItsEmptyLineOnEveryPath)
{
    const std::string file = fileBytes(700);
    const std::string upload = dir / "files" + "/up.bin";
    TestSupport::writeFile(upload, file);
    const struct {
        const char* what;
        std::function<bool(OmbrixConnector&, std::string& error)> run;
        std::string body; // the reply's
    } paths[] = {
        {"a download",
         [&](OmbrixConnector& c, std::string& error) {
             const std::string target = dir / "files" + "/long.bin";
             if (Poco::File(target).exists())
                 Poco::File(target).remove();
             return c.downloadFile("/home", "long.bin", target, error, "", -1, -1) && readFile(target) == file;
         },
         file},
        {"a listing",
         [](OmbrixConnector& c, std::string& error) {
             RecordList entries;
             RecordList meta;
             return c.getFileList("/first", entries, meta, error, 0, false) && entries.size() == 1 &&
                    recordValue(entries.front(), "name") == "first";
         },
         listingOf("first")},
        {"an upload", [&](OmbrixConnector& c, std::string& error) { return c.uploadFile("/home", upload, error, "explorer", 0); },
         "Succeeded"},
        {"a chunked upload's every chunk",
         [&](OmbrixConnector& c, std::string& error) {
             Poco::Event cancel;
             return c.chunkedUploadFile("/home", upload, error, cancel, "explorer", 400, "");
         },
         "Succeeded"},
    };
    const struct {
        const char* what;
        std::string line;
        bool good;
    } heads[] = {
        {"a field line of 4094 bytes", "Set-Cookie: " + std::string(4094 - 14, 'c') + "\r\n", true},
        {"a field line of two pieces and two bytes", "X-Pad: " + std::string(2 * 4092 - 7, 'p') + "\r\n", true},
        {"a line with a bare CR past 4092 bytes", "X-Pad: " + std::string(4100, 'p') + "\rq\r\n", false},
    };
    for (const bool tls : {false, true}) {
        auto server = startServer(tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server);
        ASSERT_TRUE(connector);
        for (const auto& h : heads) {
            for (const auto& p : paths) {
                const std::string reply = withLength("200 OK", p.body, h.line);
                const std::size_t lineStart = reply.find('\n') + 1;
                const std::size_t headEnd = reply.find("\r\n\r\n") + 4;
                std::vector<std::vector<std::size_t>> cutsList{{}};
                for (std::size_t at = lineStart + 4088; at <= lineStart + 4096; ++at)
                    cutsList.push_back({at});
                for (std::size_t at = headEnd - 3; at <= headEnd + 1; ++at)
                    cutsList.push_back({lineStart + 4092, at});
                for (const std::vector<std::size_t>& cuts : cutsList) {
                    const std::string what = std::string(h.what) + " in " + p.what + "'s reply" + (tls ? " over TLS" : "") +
                                             (cuts.empty() ? std::string(", whole") : ", cut at " + std::to_string(cuts.back()));
                    next = {reply, cuts, false};
                    std::string error;
                    const auto start = std::chrono::steady_clock::now();
                    EXPECT_EQ(p.run(*connector, error), h.good) << what << ": " << error;
                    // Read as framed, never waited out to the time-out.
                    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << what;
                    expectSecondListing(*connector, what);
                }
            }
        }
    }
}
