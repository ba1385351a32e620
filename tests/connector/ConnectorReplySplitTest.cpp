// Replies read as the server framed them, however the network splits them, over plain and TLS
// connections: a download is good only with exactly its announced bytes, a connection serves the
// next request only when nothing at all is left on it, and framing that leaves a body's end in
// doubt fails the call and closes the connection. The server is a raw loopback one that writes
// exactly the bytes given, cut where told.

#include "ConnectorTestSettings.h"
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

    std::unique_ptr<OmbrixConnector> loggedIn(const ScriptedReplyServer& server)
    {
        auto connector = std::make_unique<OmbrixConnector>(S::make(server.url()), true, S::AGENT);
        // A read that waits for bytes that never come fails the case instead of stalling it.
        connector->setTimeoutOverride(std::chrono::milliseconds(3000));
        EXPECT_TRUE(connector->Authenticate(false)) << connector->getLastError();
        return connector;
    }

    // The login and the listing named "second" are answered whole; `next` answers the rest.
    ScriptedReplyServer::Reply answer(const ScriptedReplyServer::Request& request)
    {
        if (request.path == Ombrix::OMBRIX_LOGINGUEST_COMMAND)
            return {withLength("200 OK", FakeXmlReply::command("loginguest", "1", "ok")), {}, false};
        if (request.text.find("second") != std::string::npos)
            return {withLength("200 OK", listingOf("second")), {}, false};
        return next;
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
    ScriptedReplyServer::Reply next;
};

// The cut positions around a reply's head end (8 bytes either side) and around body offsets
// 4088 to 4100 (the library's pieces are 4 KiB, less the bytes it keeps for a put-back).
std::vector<std::size_t> cutsAround(std::size_t headEnd, std::size_t size)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = headEnd - 8; at <= headEnd + 8; ++at)
        cuts.push_back(at);
    for (std::size_t at = headEnd + 4088; at <= headEnd + 4100 && at < size; ++at)
        cuts.push_back(at);
    return cuts;
}

} // namespace

TEST_F(ConnectorReplySplit, EveryReplyIsReadAsFramedAndOnlyAConnectionWithNothingLeftServesTheNextRequest)
{
    const std::string file = fileBytes(8200);
    const std::string listing = longListing("first");
    const struct {
        const char* what;
        bool download;
        std::string reply;
    } replies[] = {
        {"a download of announced length", true, withLength("200 OK", file)},
        {"a chunked download", true, chunked(file, {4090, 7})},
        {"a listing of announced length", false, withLength("200 OK", listing)},
        {"a chunked listing", false, chunked(listing, {4093, 1})},
    };
    // What a server may send after a reply: nothing, or a whole reply that a client reusing the
    // connection would take for the next request's (cut around the head only: where the body is
    // cut does not change what follows it).
    const std::string surpluses[] = {"", withLength("200 OK", listingOf("stale"))};
    for (const bool tls : {false, true}) {
        auto server = startServer(tls);
        std::unique_ptr<OmbrixConnector> connector = loggedIn(*server);
        ASSERT_TRUE(connector);
        for (const auto& r : replies) {
            const std::size_t headEnd = r.reply.find("\r\n\r\n") + 4;
            for (const std::string& surplus : surpluses) {
                for (const std::size_t cut : cutsAround(headEnd, surplus.empty() ? r.reply.size() : headEnd + 9)) {
                    const std::string what = std::string(r.what) + (tls ? " over TLS" : "") + ", cut at " +
                                             std::to_string(cut) + ", " + std::to_string(surplus.size()) +
                                             " bytes after it";
                    next = {r.reply + surplus, {cut}, false};
                    const std::size_t before = server->requests().size();
                    std::string error;
                    if (r.download) {
                        const std::string target = dir / "files" + "/got.bin";
                        if (Poco::File(target).exists())
                            Poco::File(target).remove();
                        ASSERT_TRUE(connector->downloadFile("/home", "got.bin", target, error, "", -1, -1))
                            << what << ": " << error;
                        ASSERT_EQ(readFile(target), file) << what;
                    } else {
                        RecordList entries;
                        RecordList meta;
                        ASSERT_TRUE(connector->getFileList("/first", entries, meta, error, 0, false)) << what << ": " << error;
                        ASSERT_EQ(entries.size(), 60u) << what;
                        EXPECT_EQ(recordValue(entries.back(), "name"), "first59") << what;
                    }
                    expectSecondListing(*connector, what);
                    const std::vector<ScriptedReplyServer::Request> requests = server->requests();
                    ASSERT_EQ(requests.size(), before + 2) << what;
                    // The connection is kept after a reply with nothing behind it, and only then.
                    EXPECT_EQ(requests[before + 1].connection == requests[before].connection, surplus.empty()) << what;
                }
            }
        }
    }
}

TEST_F(ConnectorReplySplit, FramingThatLeavesTheBodysEndInDoubtFailsTheCallAndClosesTheConnection)
{
    const std::string file = fileBytes(300);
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
            for (const bool download : {true, false}) {
                next = {c.reply, {}, c.close};
                const std::size_t before = server->requests().size();
                std::string error;
                if (download) {
                    const std::string target = dir / "files" + "/bad.bin";
                    EXPECT_FALSE(connector->downloadFile("/home", "bad.bin", target, error, "", -1, -1)) << what;
                    EXPECT_FALSE(Poco::File(target).exists()) << what;
                } else {
                    RecordList entries;
                    RecordList meta;
                    EXPECT_FALSE(connector->getFileList("/bad", entries, meta, error, 0, false)) << what;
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
