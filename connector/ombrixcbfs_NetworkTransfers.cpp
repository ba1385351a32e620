// The connector's uploads and downloads: the bytes stream between the disk and the socket in
// pieces of a fixed size, never whole in memory.

#include "ombrixcbfs_Network.h"

#include "OmbrixBoundedReader.h"
#include "OmbrixCallGuard.h"
#include "OmbrixConstants.h"
#include "OmbrixHttpBody.h"
#include "OmbrixLocalFile.h"
#include "OmbrixTransferUtil.h"
#include "OmbrixUploadBody.h"
#include "OmbrixRequestCheck.h"
#include "OmbrixUrlEncoder.h"
#include "OmbrixWholeDownload.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NullStream.h>
#include <Poco/NumberParser.h>
#include <Poco/StreamCopier.h>
#include <Poco/Stopwatch.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace Ombrix {

namespace {

// Moves file bytes between the local disk and the server without holding a whole file in memory.
// uploadFile sends a file in one multipart request, and chunkedUploadFile sends it as consecutive
// pieces over one session, each tagged with its offset and whether it completes the file. Both go
// through uploadPiece, which calls sendUploadRequest again with a new boundary when the file's
// bytes contain the delimiter. downloadFile wraps downloadInto, which sends a GET with an optional
// Range, follows at most one 302, checks the status and Content-Range, and streams the body
// through saveBody into an OmbrixLocalFile. Shared state is m_UploadInProgress and the per-upload
// percentages in m_uploadsInProgress, guarded by m_uploadProgressLock. Each transfer gets its own
// OmbrixCallGuard for time limits, transfer rate and cancellation.
Poco::Logger& rootLog() { return ombrixcbfs_rootLog(); }


// Marks, process-wide, that an upload runs while this lives.
class UploadFlag {
public:
    // The constructor sets the shared flag, and the destructor clears it on every exit from the
    // scope, exceptions included.
    explicit UploadFlag(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~UploadFlag() { m_flag = false; }
    UploadFlag(const UploadFlag&) = delete;
    UploadFlag& operator=(const UploadFlag&) = delete;

private:
    // This is a reference to the connector's atomic, so that atomic must outlive this object.
    std::atomic<bool>& m_flag;
};

// Any 2xx status counts, for example 204; 301 does not.
bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Logs and words the exception in flight for a transfer that failed; called only from a catch block.
OmbrixOutcome reportTransferFailure(const std::string& op, const OmbrixCallGuard* guard, std::string& error,
                                    OmbrixOutcome (*classify)(const OmbrixCallGuard*, std::string&, std::string&),
                                    const std::string& prefix = "Failed: ")
{
    std::string text;
    std::string errorClass;
    // classify turns the exception in flight, together with the guard (which may be null), into
    // the outcome and its text. The caller's error becomes prefix plus text, for example "Failed:
    // " followed by that text.
    const OmbrixOutcome outcome = classify(guard, text, errorClass);
    rootLog().error(op + " : [" + text + "]");
    error = prefix + text;
    return outcome;
}

// Drops a request that cannot be finished. What its stream still buffers goes to the old
// connection first: left in the buffer, the session would write it, on a fresh connection, ahead
// of the next request.
void abandonRequest(Poco::Net::HTTPClientSession& session, std::ostream& out)
{
    out.flush();
    // reset drops the current connection, so the next request on this session opens a new one.
    session.reset();
}

// The error text for names that OmbrixUploadBody::isSendableName rejects.
const std::string UNSENDABLE_NAME = "Failed: The file name holds a '\"', CR or LF, which an upload cannot carry";

// What is read of a body that is only logged or thrown away; the connection is dropped after it.
std::string readSomeOf(std::istream& in, OmbrixCallGuard& guard, bool& more)
{
    // Reads at most DISCARD_BYTES. more is set when the body went on beyond that.
    return OmbrixBoundedReader::readText(in, OmbrixReplyLimits::DISCARD_BYTES, &guard, more);
}

// Reads and drops at most DISCARD_BYTES of a body that is not used; whether more followed is
// ignored.
void discardBody(std::istream& in, OmbrixCallGuard& guard)
{
    bool more = false;
    readSomeOf(in, guard, more);
}

std::string secondsText(Poco::Timestamp::TimeDiff microseconds)
{
    // For example, 1,500,000 microseconds give "1.5".
    std::ostringstream out;
    out << static_cast<float>(microseconds) / 1000000.0f;
    return out.str();
}

// The upload date of a local file: its modification time as the encoded UTC text.
std::string uploadDateOf(const Poco::File& file)
{
    const Poco::Timestamp modified = file.getLastModified();
    return UtilGetUTCTimeStrFromUTCTimestamp(modified.epochMicroseconds() * 10 + 122192928000000000LL);
}

// A date text given by the caller goes into the query as it is when it is already encoded; any
// other text is encoded, so that it cannot add or replace query fields.
std::string queryDate(const std::string& date)
{
    // Each character must be '%' or one the encoder copies unchanged for the text to pass as it
    // is. For example, "a%20b" is passed through, while a text holding '&' is encoded as a whole.
    // An empty text is returned empty; chunkedUploadFile then uses the file's own time instead.
    for (char c : date) {
        if (c != '%' && !OmbrixUrlEncoder::isCopiedUnchanged(static_cast<unsigned char>(c)))
            return OmbrixUrlEncoder::encode(date);
    }
    return date;
}

// A Content-Range "bytes <first>-<last>/<size>" (size may be "*": -1); false when it does not
// read so or names no bytes.
bool parseContentRange(const Poco::Net::HTTPResponse& response, std::int64_t& first, std::int64_t& last,
                       std::int64_t& total)
{
    if (!response.has("Content-Range"))
        return false;
    const std::string value = Poco::trim(response.get("Content-Range"));
    if (Poco::icompare(value, 0, 6, std::string("bytes ")) != 0)
        return false;
    const std::size_t dash = value.find('-', 6);
    const std::size_t slash = value.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return false;
    Poco::Int64 a = 0;
    Poco::Int64 b = 0;
    Poco::Int64 t = -1;
    if (!Poco::NumberParser::tryParse64(Poco::trim(value.substr(6, dash - 6)), a) ||
        !Poco::NumberParser::tryParse64(Poco::trim(value.substr(dash + 1, slash - dash - 1)), b))
        return false;
    const std::string size = Poco::trim(value.substr(slash + 1));
    if (size != "*" && !Poco::NumberParser::tryParse64(size, t))
        return false;
    // A range that runs backwards or reaches past a known size is rejected. For example, "bytes
    // 0-1000/1000" fails because the last index must be at most 999.
    if (a < 0 || b < a || (t >= 0 && b >= t))
        return false;
    first = a;
    last = b;
    total = t;
    return true;
}

// Whether a Content-Range answers the Range asked: "first-" ends at the file's end, "first-last"
// at `last` (or the file's end when shorter), a suffix "-n" is the file's last n bytes.
bool rangeAnswered(std::int64_t rangeStart, std::int64_t rangeEnd, std::int64_t first, std::int64_t last,
                   std::int64_t total)
{
    // For example, "100-" asked of a file of 1000 bytes needs 100-999. "100-199" against a total
    // of 150 needs last 149. The suffix "-50" needs 950-999, or the whole file when it holds fewer
    // than 50 bytes. With an unknown total, a suffix only checks that no more than n bytes came.
    if (rangeStart != -1) {
        if (first != rangeStart)
            return false;
        if (rangeEnd != -1)
            return last == (total >= 0 ? std::min(rangeEnd, total - 1) : rangeEnd);
        return total < 0 || last == total - 1;
    }
    if (total < 0)
        return last - first + 1 <= rangeEnd;
    return last == total - 1 && last - first + 1 == std::min(rangeEnd, total);
}

} // namespace

void OmbrixConnector::getCurrentUploadList(std::map<std::string, int>& uploads)
{
    // Hands out a copy taken under the lock, so the caller can read it while uploads go on. Keys
    // are the server folder, "/", and the name. Each value is the percent sent before the current
    // chunk.
    uploads.clear();
    Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
    uploads = m_uploadsInProgress;
}

// Sends one multipart POST carrying length bytes from in, then reads the server's short answer.
// The head goes through the request stream, while the file bytes and the closing tail go straight
// to the socket, so the head must be flushed first. It returns BoundaryInContent after dropping
// the connection when the file holds the delimiter, Refused with error and outcome set, or
// Accepted. A connection failure while sending the head throws.
OmbrixConnector::UploadReply OmbrixConnector::sendUploadRequest(Poco::Net::HTTPClientSession& session,
                                                                const std::string& target, const std::string& fileName,
                                                                const std::string& boundary, std::istream& in,
                                                                std::int64_t length, const std::string& operation,
                                                                std::string& error, OmbrixCallGuard& guard,
                                                                Poco::Net::HTTPResponse& response)
{
    Poco::Logger& log = rootLog();
    const OmbrixUploadBody body(fileName, boundary);
    guard.setMinimumRate(OmbrixReplyLimits::MIN_TRANSFER_RATE);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
    createPostMessage(request, target);
    request.setContentType(body.contentType());
    // The announced length covers the head, the file bytes and the tail, so exactly length bytes
    // must follow the head.
    request.setContentLength64(body.contentLength(length));
    request.setKeepAlive(true);

    std::ostream& out = session.sendRequest(request);
    out << body.head();
    // Without the flush, the buffered head would reach the socket after the raw file bytes written
    // below.
    out.flush();
    if (!out)
        throw Poco::IOException("the connection failed while sending the request");

    // The file goes straight to the socket in large pieces (the request stream would cut it into
    // 4 KiB writes). Each piece is searched for the delimiter, together with the end of the piece
    // before it (the part header's closing CR LF counts as that end for the first piece).
    Poco::Net::StreamSocket& socket = session.socket();
    // Without it the body's last small segment can wait for the acknowledgement of the data before
    // it (Nagle against delayed acknowledgements): milliseconds for every chunk.
    socket.setNoDelay(true);
    const std::string& delimiter = body.delimiter();
    // A delimiter split between two pieces leaves at most size - 1 of its bytes in the earlier
    // piece. With a 40 byte delimiter, the seam keeps the last 39 bytes sent.
    const std::size_t overlap = delimiter.size() - 1;
    std::string seam = "\r\n";
    const std::string& tail = body.tail();
    // The extra room lets the tail be copied right after a full final piece.
    std::vector<char> buffer(OmbrixHttpBody::PIECE + tail.size());
    std::int64_t sent = 0;
    bool tailSent = false;
    while (sent < length) {
        // Each read asks for the bytes still owed, up to PIECE. With length 10 and PIECE 4, the
        // reads ask for 4, 4 and 2.
        const auto want = static_cast<std::streamsize>(std::min<std::int64_t>(length - sent, OmbrixHttpBody::PIECE));
        in.read(buffer.data(), want);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        std::string joined = seam;
        joined.append(piece.substr(0, std::min(piece.size(), overlap)));
        if (piece.find(delimiter) != std::string_view::npos || joined.find(delimiter) != std::string::npos) {
            // Finishing this body would let the server end the file at that point.
            abandonRequest(session, out);
            return UploadReply::BoundaryInContent;
        }
        // The seam always holds the last overlap bytes sent, or all of them while fewer were sent.
        // With overlap 39, a seam of "\r\n" and a 10 byte piece, it grows to 12 bytes and nothing
        // is erased.
        if (piece.size() >= overlap) {
            seam.assign(piece.substr(piece.size() - overlap));
        } else {
            seam.append(piece);
            seam.erase(0, seam.size() - std::min(seam.size(), overlap));
        }
        sent += got;
        std::size_t size = static_cast<std::size_t>(got);
        if (sent == length) {
            // The closing delimiter goes out with the last bytes: sent on its own, the small
            // write could wait for the acknowledgement of the data before it.
            std::copy(tail.begin(), tail.end(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
            size += tail.size();
            tailSent = true;
        }
        socket.sendBytes(buffer.data(), static_cast<int>(size));
        // Reporting progress after each piece lets the guard measure the transfer against the
        // minimum rate set above.
        guard.progress(size);
        guard.check();
    }
    if (sent != length) {
        // The file shrank or could not be read: the request cannot be finished, so the
        // connection is dropped instead of leaving the server waiting for the rest.
        abandonRequest(session, out);
        log.error(operation + " : the local file ended after " + std::to_string(sent) + " of " +
                  std::to_string(length) + " bytes");
        error = "Failed: Reading File for upload";
        finish(OmbrixOutcome::Local);
        return UploadReply::Refused;
    }
    // This is reached only when length is 0: the loop never ran, so an empty file sends only the
    // head and the tail.
    if (!tailSent)
        socket.sendBytes(tail.data(), static_cast<int>(tail.size()));

    // The reply is a short text: it gets one time-out of its own.
    guard.restart();
    std::istream& replyStream = session.receiveResponse(response);
    const int status = response.getStatus();
    // A 401 marks the login as rejected, but the body is still read so that it can be logged.
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
        log.error(operation + " : Invalid Credentials : " + std::to_string(status) + " : ");
        loginRejected();
    } else if (status != Poco::Net::HTTPResponse::HTTP_OK) {
        log.error(operation + " : Bad HTTP Status : " + std::to_string(status) + " : ");
    }
    bool more = false;
    const std::string text = readSomeOf(replyStream, guard, more);
    guard.check();
    if (more) {
        // The rest of an overlong reply is not waited for; the connection goes with it.
        session.reset();
    }
    if (log.trace())
        log.trace(operation + " : Response String : [" + text + "]");

    // The success words must come with a success status: an error page may well contain them.
    const bool marker = text.find("Succeeded") != std::string::npos || text.find("OK") != std::string::npos;
    // A reply that ran past the read limit is not accepted as a confirmation even when it holds
    // the words.
    if (isSuccessStatus(status) && marker && !more) {
        finish(OmbrixOutcome::Ok);
        return UploadReply::Accepted;
    }
    // The server's own text is preferred. Only an empty reply gets the status-based message.
    error = !text.empty() ? text
                          : "Failed: Upload not confirmed by the server (HTTP status " + std::to_string(status) + " " +
                                response.getReason() + ")";
    // 401 maps to Unauthorized, 5xx to Transport, and anything else to Refused; for example, a 200
    // without the success words is Refused.
    finish(status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED ? OmbrixOutcome::Unauthorized
           : status >= 500                                       ? OmbrixOutcome::Transport
                                                                 : OmbrixOutcome::Refused);
    return UploadReply::Refused;
}

// Sends the bytes from start to start + length in up to three attempts. The first uses the fixed
// BOUNDARY and later ones a random boundary. Before each new attempt the stream is rewound to
// start, and clear drops the end-of-file state that seekg would otherwise refuse. After three
// collisions the call fails with Local.
bool OmbrixConnector::uploadPiece(Poco::Net::HTTPClientSession& session, const std::string& target,
                                  const std::string& fileName, std::istream& in, std::int64_t start,
                                  std::int64_t length, const std::string& operation, std::string& error,
                                  OmbrixCallGuard& guard, Poco::Net::HTTPResponse& response)
{
    std::string boundary = OmbrixUploadBody::BOUNDARY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (sendUploadRequest(session, target, fileName, boundary, in, length, operation, error, guard, response)) {
        case UploadReply::Accepted:
            return true;
        case UploadReply::Refused:
            return false;
        case UploadReply::BoundaryInContent:
            rootLog().information(operation + " : the file holds the multipart delimiter; sending it again with "
                                              "another boundary");
            boundary = OmbrixUploadBody::randomBoundary();
            in.clear();
            in.seekg(start);
            if (!in)
                throw Poco::ReadFileException("cannot go back in the local file");
            break;
        }
    }
    error = "Failed: No usable multipart boundary for this file";
    return finish(OmbrixOutcome::Local);
}

bool OmbrixConnector::uploadFile(const std::string& serverFolder, const std::string& localPath, std::string& error,
                                 const std::string& appName, std::int64_t)
{
    const std::string op = "uploadFile";
    Poco::Logger& log = rootLog();
    if (!m_authenticated) {
        log.error(op + " : Not authenticated. Cannot upload file");
        error = "Failed: No Authentication to Upload File";
        return finish(OmbrixOutcome::Unauthorized);
    }
    if (log.trace())
        log.trace(op + " : Upload file [" + localPath + "] to [" + serverFolder + "]");
    // The name is checked before anything is opened, because the multipart part header has no room
    // for '"', CR or LF.
    if (!OmbrixUploadBody::isSendableName(OmbrixUploadBody::uploadName(localPath))) {
        log.error(op + " : the name of " + localPath + " holds '\"', CR or LF and cannot be sent");
        error = UNSENDABLE_NAME;
        return finish(OmbrixOutcome::Local);
    }
    // The flag stays set for the whole upload, including exits through the catch.
    const UploadFlag uploading(m_UploadInProgress);
    // The guard is declared outside the try so that the catch can pass it on; it is null when the
    // failure comes before it is made.
    std::unique_ptr<OmbrixCallGuard> guard;
    try {
        const Poco::File file(localPath);
        std::ifstream in;
        // Only an existing regular file is opened. A folder or a missing path reaches the open
        // check below and fails with Local.
        if (file.exists() && file.isFile())
            in.open(localPath, std::ios::binary);
        if (!in.is_open() || !in) {
            log.error(op + " : cannot open " + localPath + " for reading");
            error = "Failed: Opening File for upload";
            return finish(OmbrixOutcome::Local);
        }
        const std::int64_t size = static_cast<std::int64_t>(file.getSize());
        // The query carries the encoded app name and folder, expandzip=0, the file's modification
        // date and overwrite=1.
        const std::string target = OMBRIX_UPLOADFILE_COMMAND + OmbrixUrlEncoder::encode(appName) +
                                   "&path=" + OmbrixUrlEncoder::encode(serverFolder) + "&expandzip=0" +
                                   "&date=" + uploadDateOf(file) + "&overwrite=1";

        guard = std::make_unique<OmbrixCallGuard>(timeoutFor(120), m_cancel);
        const Poco::URI base = serverBase();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(base, *guard);
        Poco::Net::HTTPResponse response;
        if (!uploadPiece(*session, target, OmbrixUploadBody::uploadName(localPath), in, 0, size, op, error, *guard,
                         response))
            return false;
        // After an accepted upload, the connection and the final response go to keepSession along
        // with the guard.
        keepSession(session, base, response, *guard);
        if (log.debug())
            log.debug(op + " : File " + localPath + " with size: " + std::to_string(size) + " uploaded successfully ");
        return true;
    } catch (...) {
        finish(reportTransferFailure(op, guard.get(), error, &OmbrixConnector::outcomeOfCurrentException));
    }
    return false;
}

// Sends the file in pieces of at most chunkSize bytes over one session, with one request per
// piece, each naming its offset and whether it completes the file. serverName, when given,
// replaces the local file name on the server. Cancellation through the event or m_cancel is
// checked before each piece. While the loop runs, the percent sent is published under key and
// removed again on every exit.
bool OmbrixConnector::chunkedUploadFile(const std::string& serverFolder, const std::string& localPath,
                                        std::string& error, Poco::Event& cancel, const std::string& appName,
                                        std::int64_t chunkSize, const std::string& date,
                                        const std::string& serverName)
{
    const std::string op = "chunkedUploadFile";
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();
    const std::string name = serverName.empty() ? OmbrixUploadBody::uploadName(localPath) : serverName;
    if (!m_authenticated) {
        log.error(op + " : Not authenticated. Cannot upload file");
        error = "Failed: No Authentication to Upload File";
        return finish(OmbrixOutcome::Unauthorized);
    }
    if (!OmbrixUploadBody::isSendableName(name)) {
        log.error(op + " : the name of " + localPath + " holds '\"', CR or LF and cannot be sent");
        error = UNSENDABLE_NAME;
        return finish(OmbrixOutcome::Local);
    }
    log.trace(op + " : chunked Upload file [" + localPath + "] to [" + serverFolder + "]");
    if (chunkSize <= 0) {
        log.error(op + " : chunk size " + std::to_string(chunkSize) + " is not positive");
        error = "Failed: Invalid chunk size";
        return finish(OmbrixOutcome::Local);
    }
    const UploadFlag uploading(m_UploadInProgress);
    const std::string key = serverFolder + "/" + name;
    bool keySet = false;
    // Only removes the entry when this call added it, so an entry another upload added under the
    // same key is left alone when this call stops before its first chunk.
    auto dropKey = [&] {
        if (keySet) {
            Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
            m_uploadsInProgress.erase(key);
        }
    };
    std::unique_ptr<OmbrixCallGuard> guard;
    try {
        const Poco::File file(localPath);
        std::ifstream in;
        std::int64_t size = 0;
        // A caller's date is encoded where needed. When none is given, the file's modification
        // time is used.
        std::string dateText = queryDate(date);
        if (file.exists() && file.isFile()) {
            size = static_cast<std::int64_t>(file.getSize());
            if (dateText.empty())
                dateText = uploadDateOf(file);
            in.open(localPath, std::ios::binary);
        }
        if (!in.is_open() || !in) {
            log.error(op + " : cannot open " + localPath + " for reading");
            error = "Failed: Opening File for upload";
            return finish(OmbrixOutcome::Local);
        }

        guard = std::make_unique<OmbrixCallGuard>(timeoutFor(300), m_cancel);
        const Poco::URI base = serverBase();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(base, *guard); // every chunk over it
        Poco::Net::HTTPResponse response;
        const std::string targetStart = OMBRIX_UPLOADFILE_COMMAND + OmbrixUrlEncoder::encode(appName) +
                                        "&path=" + OmbrixUrlEncoder::encode(serverFolder) + "&expandzip=0";
        std::int64_t offset = 0;
        std::int64_t remaining = size;
        bool ok = false;
        while (true) {
            if (cancel.tryWait(0) || (m_cancel && m_cancel->load())) {
                log.error(op + " : upload canceled by user request...");
                error = "Canceled by user";
                finish(OmbrixOutcome::Cancelled);
                break;
            }
            // An empty file ends here on the first pass with ok set and no request sent; that is
            // why keepSession below requires size > 0.
            if (remaining == 0) {
                ok = true;
                break;
            }
            {
                Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
                // Division by size is only reached with bytes remaining, so size is positive. For
                // example, size 1000 with chunkSize 400 publishes 0, 40 and 80.
                m_uploadsInProgress[key] = static_cast<int>(offset * 100 / size);
                keySet = true;
            }
            const std::int64_t length = std::min(chunkSize, remaining);
            // In the example above, the chunks are 0-400 and 400-800 with complete=0, then
            // 800-1000 with complete=1.
            const bool completes = length == remaining;
            log.trace(op + " : Chunk [" + std::to_string(offset) + "] to [" + std::to_string(offset + length) + "]" +
                      " Complete: " + (completes ? "1" : "0"));
            const std::string target = targetStart + "&offset=" + std::to_string(offset) +
                                       "&complete=" + (completes ? "1" : "0") + "&date=" + dateText + "&overwrite=1";
            if (!uploadPiece(*session, target, name, in, offset, length, op, error, *guard, response))
                break;
            if (completes) {
                log.debug(op + " : File " + localPath + " with size " + std::to_string(size) +
                          " uploaded successfully ");
                watch.stop();
                const Poco::Timestamp::TimeDiff elapsed = std::max<Poco::Timestamp::TimeDiff>(watch.elapsed(), 1);
                log.information(op + " Elapsed time = " + secondsText(elapsed) + " secs, Size = " +
                                std::to_string(size) + ", Speed=" +
                                getPrintableSpeedValue(static_cast<std::uint64_t>(size),
                                                       static_cast<std::uint64_t>(elapsed)));
            }
            offset += length;
            remaining -= length;
        }
        if (ok && size > 0)
            keepSession(session, base, response, *guard);
        dropKey();
        return ok;
    } catch (...) {
        finish(reportTransferFailure(op, guard.get(), error, &OmbrixConnector::outcomeOfCurrentException));
    }
    dropKey();
    return false;
}

// Writes a reply body into localPath starting at offset, reading until the stream ends. A known
// expectedLength is still enforced. Any exception is reported with the "Failed:" prefix.
bool OmbrixConnector::saveResponseToFile(std::istream& body, const std::string& localPath, std::int64_t offset,
                                         std::string& error, std::int64_t expectedLength)
{
    try {
        // A range is written into the file as it stands (created when missing); a whole body
        // replaces the file.
        OmbrixLocalFile out;
        if (!out.open(localPath, offset))
            return cannotCreate(localPath, error);
        return saveBody(body, nullptr, out, localPath, error, expectedLength);
    } catch (...) {
        finish(reportTransferFailure("saveResponseToFile", nullptr, error, &OmbrixConnector::outcomeOfCurrentException,
                                     "Failed:"));
    }
    return false;
}

bool OmbrixConnector::cannotCreate(const std::string& localPath, std::string& error)
{
    rootLog().error("saveResponseToFile: Unable to create file for writing:  " + localPath);
    error = "Failed: Unable to create local file for writing";
    return finish(OmbrixOutcome::Local);
}

// Streams body into out and decides the outcome in this order: write failure (Local), too long
// (BadReply), short or broken (Incomplete), otherwise Ok. A chunked session, or a fixed-length
// session with a known length, is read by OmbrixHttpBody::receive up to its framed end; otherwise
// the body is read until it runs dry. written receives the byte count. For example, 600 bytes
// received of 1000 expected give "received 600 bytes of 1000".
bool OmbrixConnector::saveBody(std::istream& body, Poco::Net::HTTPSession* fixedSession, OmbrixLocalFile& out,
                               const std::string& localPath, std::string& error, std::int64_t expectedLength,
                               Poco::Net::HTTPSession* chunkedSession, OmbrixCallGuard* guard,
                               std::int64_t* written)
{
    const std::string op = "saveResponseToFile";
    Poco::Logger& log = rootLog();
    std::int64_t received = 0;
    bool writeFailed = false;
    // A body longer than expected is cut off there: it would not be the file asked for anyway.
    bool tooLong = false;
    auto write = [&](const char* data, std::size_t size) {
        // In the plain loop, received already counts the new piece, so a piece that would pass
        // expectedLength is refused before it is written.
        if (expectedLength >= 0 && received > expectedLength) {
            tooLong = true;
            return false;
        }
        writeFailed = !out.write(data, size);
        if (guard) {
            guard->progress(size);
            // Returning false stops the reading when the guard has tripped, and the guard's check
            // after closing reports it.
            if (guard->tripped())
                return false;
        }
        return !writeFailed;
    };
    bool cutShort = false;
    // The framing tells whether the body reached its end, which a read that stops on a dry stream
    // cannot.
    if (chunkedSession || (fixedSession && expectedLength >= 0)) {
        received = OmbrixHttpBody::receive(body, expectedLength, write);
        cutShort = !OmbrixHttpBody::complete(body);
    } else {
        std::vector<char> buffer(OmbrixHttpBody::PIECE);
        while (body && !writeFailed) {
            body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = body.gcount();
            if (got <= 0)
                break;
            received += got;
            if (!write(buffer.data(), static_cast<std::size_t>(got)))
                break;
        }
    }
    if (written)
        *written = received;
    // An unnamed file stays open until it gets its name; close reports a failed write only there.
    const bool closed = out.isUnnamed() || out.close();
    if (guard)
        guard->check();
    if (writeFailed || !closed) {
        log.error(op + " : Unable to write to local file " + localPath + " (disk full or not writable)");
        error = "Failed: Unable to write local file";
        return finish(OmbrixOutcome::Local);
    }
    if (tooLong || (expectedLength >= 0 && received > expectedLength)) {
        log.error(op + " : the body is longer than the " + std::to_string(expectedLength) + " bytes expected for " +
                  localPath);
        error = "Failed: Download longer than expected (" + std::to_string(expectedLength) + " bytes)";
        return finish(OmbrixOutcome::BadReply);
    }
    if (cutShort || body.bad() || (expectedLength >= 0 && received != expectedLength)) {
        finish(OmbrixOutcome::Incomplete);
        log.error(op + " : Download incomplete: received " + std::to_string(received) + " of " +
                  (expectedLength >= 0 ? std::to_string(expectedLength) : std::string("the announced")) +
                  " bytes for " + localPath);
        error = "Failed: Download incomplete, received " + std::to_string(received) + " bytes" +
                (expectedLength >= 0 ? " of " + std::to_string(expectedLength) : std::string());
        return false;
    }
    return finish(OmbrixOutcome::Ok);
}

// Downloads name from serverFolder to localPath, or part of it when a range is given. After
// downloadInto succeeds, a whole download is moved into place, with modifiedSeconds passed to
// place. A range written straight into the file has not opened whole, so the result of
// downloadInto is returned as it is. Any exception is reported with the "Failed:" prefix.
bool OmbrixConnector::downloadFile(const std::string& serverFolder, const std::string& name,
                                   const std::string& localPath, std::string& error, const std::string& appName,
                                   std::int64_t rangeStart, std::int64_t rangeEnd, std::int64_t expectedSize,
                                   std::optional<std::int64_t> modifiedSeconds, OmbrixWholeDownload::FirstPlace* first)
{
    const std::string op = "downloadFile";
    if (!m_authenticated) {
        rootLog().error(op + " : Not authenticated. Cannot get download file");
        error = "Failed: No Authentication to Download File";
        return finish(OmbrixOutcome::Unauthorized);
    }
    // A range goes into the file itself (its other bytes are kept); a whole file takes the
    // target's name only once complete, so a failed download never leaves a cut file there.
    OmbrixWholeDownload whole(localPath);
    // first is handed to whole before the download begins.
    whole.preferFirst(first);
    bool ok = false;
    try {
        ok = downloadInto(serverFolder, name, localPath, whole, error, appName, rangeStart, rangeEnd, expectedSize);
        if (!ok || !whole.opened())
            return ok;
        std::string problem;
        switch (whole.place(problem, modifiedSeconds)) {
        case OmbrixWholeDownload::Placed::Ok:
            return true;
        case OmbrixWholeDownload::Placed::NotAFile:
            // A folder, device or pipe is never replaced by a file.
            rootLog().error("saveResponseToFile: Unable to create file for writing:  " + localPath + " (not a file)");
            error = "Failed: Unable to create local file for writing";
            return finish(OmbrixOutcome::Local);
        case OmbrixWholeDownload::Placed::Failed:
            break;
        }
        rootLog().error(op + " : cannot put the download in place as " + localPath + ": " + problem);
        error = "Failed: Unable to write local file";
        return finish(OmbrixOutcome::Local);
    } catch (...) {
        finish(reportTransferFailure(op, nullptr, error, &OmbrixConnector::outcomeOfCurrentException, "Failed:"));
    }
    return false;
}

// Sends the download request, follows at most one 302, checks the status and the range answered,
// then hands the body to saveBody. A 206 is checked against the Range asked and against
// expectedSize. A whole body is written through whole under its name, and a part is written into
// localPath at rangeStart. After a full read the connection is kept for the next request.
bool OmbrixConnector::downloadInto(const std::string& serverFolder, const std::string& name,
                                   const std::string& localPath, OmbrixWholeDownload& whole, std::string& error,
                                   const std::string& appName, std::int64_t rangeStart, std::int64_t rangeEnd,
                                   std::int64_t expectedSize)
{
    const std::string op = "downloadFile";
    Poco::Logger& log = rootLog();
    const auto started = std::chrono::steady_clock::now();
    std::string target = OMBRIX_DOWNLOADFILE_COMMAND + "?filepath=" + OmbrixUrlEncoder::encode(serverFolder) +
                         "&filename=" + OmbrixUrlEncoder::encode(name);
    if (!appName.empty())
        target += "&app=" + OmbrixUrlEncoder::encode(appName);
    target += "&redirect=1";
    if (log.trace())
        log.trace(op + " : Downloading file [" + name + "] in path [" + serverFolder + "] to [" + localPath + "]" +
                  " HTTP Command: " + target);

    const bool ranged = rangeStart != -1 || rangeEnd != -1;
    std::string range;
    // For example, start 100 alone gives "bytes=100-", start 100 with end 199 gives
    // "bytes=100-199", and end 50 alone gives the suffix "bytes=-50".
    if (ranged) {
        range = "bytes=";
        if (rangeStart != -1)
            range += std::to_string(rangeStart);
        range += "-";
        if (rangeEnd != -1)
            range += std::to_string(rangeEnd);
    }

    std::unique_ptr<OmbrixCallGuard> guard;
    try {
        guard = std::make_unique<OmbrixCallGuard>(timeoutFor(120), m_cancel);
        const Poco::URI base = serverUri();
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(base, *guard);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, target);
        if (ranged)
            request.set("Range", range);
        auto response = std::make_unique<Poco::Net::HTTPResponse>();
        // The stream and the response are held by pointer so that the redirect can replace both
        // with those of the second request.
        std::istream* in = &sendAndReceive(session, *guard, request, nullptr, *response);
        bool redirected = false;
        Poco::URI from = base;

        if (response->getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            log.error(op + " : Invalid Credentials");
            loginRejected();
            discardBody(*in, *guard);
            error = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
            return finish(OmbrixOutcome::Unauthorized);
        }
        if (response->getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND && response->has("Location")) {
            const std::string location = response->get("Location");
            Poco::URI next(base);
            // Location is resolved against the first server, so a relative path stays on that
            // server.
            if (OmbrixRequestCheck::fitsHead(location))
                next.resolve(location);
            // Its target and host go into the next request's head: checked as they will be written.
            if (!OmbrixRequestCheck::fitsHead(location) || !OmbrixRequestCheck::fitsHead(next.getHost()) ||
                !OmbrixRequestCheck::fitsHead(next.getPathEtc())) {
                log.error(op + " : refused the download redirect from " + originOf(base) +
                          ": its Location holds a CR, LF or NUL; not followed");
                error = "Failed: Download redirect refused, its Location holds a CR, LF or NUL";
                return finish(OmbrixOutcome::BadReply);
            }
            log.debug(op + " : Download redirect to " + location);
            const std::string scheme = Poco::toLower(next.getScheme());
            if ((scheme != "http" && scheme != "https") || next.getHost().empty()) {
                log.error(op + " : redirect to " + location + " names no server; not followed");
                error = "Failed: Bad HTTP Status for Download File";
                return finish(OmbrixOutcome::BadReply);
            }
            // Only a step from https down to http is refused; http to https is followed.
            if (Poco::icompare(base.getScheme(), "https") == 0 && scheme != "https") {
                log.error(op + " : redirect to " + location + " would give up TLS; not followed");
                error = "Failed: Download redirect would leave a secure connection";
                return finish(OmbrixOutcome::Refused);
            }
            // The redirect's own short body is read so that its connection serves a later request.
            bool more = false;
            readSomeOf(*in, *guard, more);
            // The first connection is kept only when the redirect body was read to its end without
            // error.
            if (!more && !in->bad())
                keepSession(session, base, *response, *guard);
            session.reset();
            session = openSession(next, *guard);
            Poco::Net::HTTPRequest second(Poco::Net::HTTPMessage::HTTP_1_1);
            second.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
            second.setURI(next.getPathEtc());
            // The login cookie goes along only when the redirect stays with the server that set it.
            setStandardHeaders(second, false, next);
            if (ranged)
                second.set("Range", range);
            response = std::make_unique<Poco::Net::HTTPResponse>();
            in = &sendAndReceive(session, *guard, second, nullptr, *response);
            redirected = true;
            // from names the server that answers the body, so keepSession files this connection
            // under the redirect target.
            from = next;
        }

        const int status = response->getStatus();
        // Only 200 and 206 carry the file. A 304 or any other status fails after reading and
        // dropping a part of its body.
        if (status != Poco::Net::HTTPResponse::HTTP_OK && status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            log.error(op + " : Bad HTTP Status: " + std::to_string(status));
            if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
                loginRejected();
            discardBody(*in, *guard);
            error = "Failed: Bad HTTP Status for Download File";
            return finish(status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED ? OmbrixOutcome::Unauthorized
                          : status >= 500                                       ? OmbrixOutcome::Transport
                                                                                : OmbrixOutcome::Refused);
        }

        // How many bytes the body must hold: what the reply's own head says, checked against what
        // was asked and what the caller knows of the file.
        std::int64_t offset = -1;
        std::int64_t mustReceive = -1;
        if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            std::int64_t first = 0;
            std::int64_t last = 0;
            std::int64_t total = -1;
            std::string problem;
            if (!parseContentRange(*response, first, last, total))
                problem = "a partial reply without a usable Content-Range";
            else if (!ranged && !(first == 0 && total >= 0 && last == total - 1))
                problem = "a part of the file that was not asked for";
            else if (ranged && !rangeAnswered(rangeStart, rangeEnd, first, last, total))
                problem = "another range than asked for";
            else if (expectedSize >= 0 && total >= 0 && total != expectedSize)
                problem = "a file of " + std::to_string(total) + " bytes, not the " + std::to_string(expectedSize) +
                          " expected";
            if (!problem.empty()) {
                log.error(op + " : asked for " + (ranged ? range : std::string("the whole file")) + ", got " + problem +
                          (response->has("Content-Range") ? " (" + response->get("Content-Range") + ")" : std::string()));
                discardBody(*in, *guard);
                error = problem == "another range than asked for" ? "Failed: Server sent another range than asked for"
                                                                  : "Failed: Server sent " + problem;
                return finish(OmbrixOutcome::BadReply);
            }
            // When rangeStart is -1 (no range, or a suffix range), offset stays -1 and the body
            // goes through the whole-file path.
            mustReceive = last - first + 1;
            offset = rangeStart;
        } else {
            // A server that ignores the range sends the whole file: it is then written as the
            // whole file, never at the range's offset.
            if (ranged)
                log.information(op + " : range " + range + " answered with the whole file");
            // expectedSize may be -1, and the length is then taken from the reply's head alone.
            mustReceive = expectedSize;
        }
        const bool chunked = response->getChunkedTransferEncoding();
        const bool fixedLength = response->hasContentLength() && !chunked;
        const std::int64_t announced = fixedLength ? response->getContentLength64() : -1;
        // For example, a Content-Length of 500 against a 206 for 100-199 fails as Incomplete
        // before any byte is written.
        if (announced >= 0 && mustReceive >= 0 && announced != mustReceive) {
            log.error(op + " : the reply announces " + std::to_string(announced) + " bytes, " +
                      std::to_string(mustReceive) + " were expected");
            discardBody(*in, *guard);
            error = "Failed: Download incomplete, the server announces " + std::to_string(announced) + " bytes of " +
                    std::to_string(mustReceive);
            return finish(OmbrixOutcome::Incomplete);
        }
        // When neither the head nor the caller gives a length, expected stays -1 and the body is
        // read to its framed end or until it runs dry.
        const std::int64_t expected = announced >= 0 ? announced : mustReceive;
        guard->setMinimumRate(OmbrixReplyLimits::MIN_TRANSFER_RATE);
        OmbrixLocalFile range;
        OmbrixLocalFile* out = &range;
        // The part file is opened at offset and keeps the file's other bytes, while the whole file
        // is opened through whole under its own name.
        if (offset == -1) {
            if (!whole.open())
                return cannotCreate(whole.name(), error);
            out = &whole.file();
        } else if (!range.open(localPath, offset)) {
            return cannotCreate(localPath, error);
        }
        std::int64_t size = 0;
        // A fixed-length reply passes the session as fixedSession and a chunked one as
        // chunkedSession; with neither, saveBody reads until the stream ends.
        if (!saveBody(*in, fixedLength ? session.get() : nullptr, *out, offset == -1 ? whole.name() : localPath,
                      error, expected, chunked ? session.get() : nullptr, guard.get(), &size))
            return false;
        // A body read whole to its framed end leaves the connection ready for the next request.
        keepSession(session, from, *response, *guard);

        // The timing and speed text are built only when information logging is on and a channel
        // exists.
        if (!log.information() || !log.getChannel())
            return finish(OmbrixOutcome::Ok);
        const Poco::Timestamp::TimeDiff elapsed = std::max<Poco::Timestamp::TimeDiff>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count(), 1);
        // After a redirect only the folder is logged; otherwise the log shows the folder and the
        // name.
        const std::string what = redirected ? serverFolder : serverFolder + "/" + name;
        log.information(op + " : " + what + " Download time = " + secondsText(elapsed) + " seconds, Speed=" +
                        getPrintableSpeedValue(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(elapsed)));
        return finish(OmbrixOutcome::Ok);
    } catch (...) {
        finish(reportTransferFailure(op, guard.get(), error, &OmbrixConnector::outcomeOfCurrentException, "Failed:"));
    }
    return false;
}

} // namespace Ombrix
