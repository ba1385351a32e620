// The connector's reading of a reply (head and body), driven only through its public calls against
// a loopback server of this process that writes the input's reply in the pieces the input names,
// so the target stays valid however the reading inside is built. The input is a control line and
// the reply's bytes:
//   "<mode> <cut> <cut> ...\n<reply bytes>"
// mode "r": a request read for records ("entry"), "g": the same asking for gzip, "t": read as
// text, "d": a download into a file; each cut (at most 8) is a byte offset where the server ends
// one write and starts the next. An input without such a line is a reply read for records.
// An input with cuts is read twice, whole and cut: what the caller sees (the outcome, status,
// error, text, records, or the downloaded file) must be the same, or the target aborts.

#include "OmbrixConstants.h"
#include "OmbrixOutcome.h"
#include "OmbrixReply.h"
#include "OmbrixRequest.h"
#include "RawLoopbackServer.h"
#include "RecordMap.h"
#include "ombrixcbfs_Network.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Input {
    char mode = 'r';
    std::vector<std::size_t> cuts;
    std::string reply;
};

Input parse(const std::uint8_t* data, std::size_t size)
{
    Input input;
    const std::string all(reinterpret_cast<const char*>(data), size);
    const std::size_t line = all.find('\n');
    if (line == std::string::npos || line > 64 || line == 0 || std::string("rgtd").find(all[0]) == std::string::npos) {
        input.reply = all;
        return input;
    }
    input.mode = all[0];
    const char* at = all.c_str() + 1;
    const char* end = all.c_str() + line;
    while (at < end && input.cuts.size() < 8) {
        char* next = nullptr;
        const unsigned long cut = std::strtoul(at, &next, 10);
        if (next == at)
            break;
        input.cuts.push_back(static_cast<std::size_t>(cut));
        at = next;
    }
    input.reply = all.substr(line + 1);
    return input;
}

std::vector<std::string> piecesOf(const Input& input)
{
    std::vector<std::size_t> cuts = input.cuts;
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (cut <= from || cut >= input.reply.size())
            continue;
        pieces.push_back(input.reply.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(input.reply.substr(from));
    return pieces;
}

const std::string LOGIN_REPLY = [] {
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><commands><command><type>loginguest</type>"
                             "<result>1</result><message>ok</message></command></commands>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}();

// One server, connector and folder for the whole run: an input costs a connection, not a set-up.
struct Rig {
    TestSupport::RawLoopbackServer server;
    std::unique_ptr<Ombrix::OmbrixConnector> connector;
    std::filesystem::path folder;

    Rig()
    {
        Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
        RecordMap settings = makeRecordMap();
        (*settings)[Ombrix::URL_KEY] = server.origin();
        (*settings)[Ombrix::PROFILE_KEY] = "alice";
        (*settings)[Ombrix::LOGINMODE_KEY] = "0";
        (*settings)[Ombrix::PASSWORD_KEY] = "secret";
        connector = std::make_unique<Ombrix::OmbrixConnector>(RecordList{settings}, false, "fuzz");
        // The server closes every connection after its reply: no input waits for this.
        connector->setTimeoutOverride(std::chrono::milliseconds(2000));
        folder = Poco::TemporaryFile::tempName();
        std::filesystem::create_directories(folder);
    }
    ~Rig() { std::filesystem::remove_all(folder); }

    void login()
    {
        if (connector->isAuthenticated())
            return;
        server.clear();
        server.push(LOGIN_REPLY, true);
        connector->Authenticate(false);
    }
};

Rig& rig()
{
    static Rig instance;
    return instance;
}

// What a caller sees of one call over the reply written in `pieces`.
std::string seenOver(const Input& input, const std::vector<std::string>& pieces)
{
    Rig& r = rig();
    if (input.mode == 'd')
        r.login();
    r.server.clear();
    r.server.push(TestSupport::RawLoopbackServer::Reply{pieces, true});
    std::string seen;
    if (input.mode == 'd') {
        const std::string target = (r.folder / "file.bin").string();
        std::string error;
        const bool ok = r.connector->downloadFile("/alice", "file.bin", target, error, "", -1, -1);
        seen = std::string(ok ? "ok" : "failed") + " [" + error + "] ";
        std::ifstream in(target, std::ios::binary);
        if (in)
            seen.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove(target, ignored);
    } else {
        Ombrix::OmbrixRequest request;
        request.method = "GET";
        request.path = Ombrix::OMBRIX_GETFILELIST_COMMAND;
        request.needLogin = false;
        request.acceptGzip = input.mode == 'g';
        if (input.mode != 't')
            request.recordName = Ombrix::ENTRY_RECORD;
        const Ombrix::OmbrixReply reply = r.connector->sendRequest(request);
        seen = Ombrix::outcomeName(reply.outcome) + " " + std::to_string(reply.status) + " [" + reply.reason + "] [" +
               reply.error + "] [" + reply.location + "] parsed=" + std::to_string(reply.parsed) +
               " records=" + std::to_string(reply.recordCount) + " [" + reply.text + "]";
        for (const RecordMap& record : reply.records) {
            for (const auto& field : *record)
                seen += " " + field.first + "=" + field.second;
            seen += ";";
        }
    }
    r.connector->closeIdleConnections();
    r.server.waitUntilIdle(std::chrono::milliseconds(5000));
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Input input = parse(data, size);
    const std::vector<std::string> pieces = piecesOf(input);
    const std::string whole = seenOver(input, {input.reply});
    if (pieces.size() > 1) {
        // One reading of the same bytes, however the connection splits them.
        const std::string cut = seenOver(input, pieces);
        if (cut != whole) {
            std::fprintf(stderr, "The reply read whole and cut differs:\nwhole: %s\ncut:   %s\n",
                         whole.substr(0, 2000).c_str(), cut.substr(0, 2000).c_str());
            std::abort();
        }
    }
    return 0;
}
