// The connector's uploads and downloads: the bytes stream between the disk and the socket in
// pieces of a fixed size, never whole in memory.

#include "ombrixcbfs_Network.h"

#include "OmbrixConstants.h"
#include "OmbrixHttpBody.h"
#include "OmbrixTransferUtil.h"
#include "OmbrixUploadBody.h"
#include "OmbrixUrlEncoder.h"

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
#include <exception>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace Ombrix {

namespace {

Poco::Logger& rootLog() { return Poco::Logger::get("root"); }

constexpr std::size_t COPY_BUFFER = 8192;
// An upload reply is a short text; a longer one is cut here rather than read whole into memory.
constexpr std::size_t MAX_REPLY_TEXT = 64 * 1024;

// Marks, process-wide, that an upload runs while this lives.
class UploadFlag {
public:
    explicit UploadFlag(std::atomic<bool>& flag) : m_flag(flag) { m_flag = true; }
    ~UploadFlag() { m_flag = false; }
    UploadFlag(const UploadFlag&) = delete;
    UploadFlag& operator=(const UploadFlag&) = delete;

private:
    std::atomic<bool>& m_flag;
};

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Logs and words the exception in flight for an upload that failed; called only from a catch block.
void reportUploadFailure(const std::string& op, std::string& error)
{
    Poco::Logger& log = rootLog();
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const Poco::Exception& exc) {
        log.error(op + " : [" + exc.displayText() + "] with message [" + exc.message() + "]");
        error = "Failed: " + exc.displayText();
    } catch (const std::exception& exc) {
        log.error(op + " Exception [" + exc.what() + "] caught ");
        error = std::string("Failed: ") + exc.what();
    } catch (...) {
        log.error(op + " Unknown Exception");
        error = "Failed: Unknown Exception";
    }
}

// Drops a request that cannot be finished. What its stream still buffers goes to the old
// connection first: left in the buffer, the session would write it, on a fresh connection, ahead
// of the next request.
void abandonRequest(Poco::Net::HTTPClientSession& session, std::ostream& out)
{
    out.flush();
    session.reset();
}

std::string readReplyText(std::istream& in)
{
    std::string text;
    std::vector<char> buffer(COPY_BUFFER);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        if (text.size() < MAX_REPLY_TEXT)
            text.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(got), MAX_REPLY_TEXT - text.size()));
    }
    return text;
}

void discardBody(std::istream& in)
{
    Poco::NullOutputStream discard;
    Poco::StreamCopier::copyStream(in, discard, COPY_BUFFER);
}

std::string secondsText(Poco::Timestamp::TimeDiff microseconds)
{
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
    for (char c : date) {
        if (c != '%' && !OmbrixUrlEncoder::isCopiedUnchanged(static_cast<unsigned char>(c)))
            return OmbrixUrlEncoder::encode(date);
    }
    return date;
}

// The first byte of a range reply's Content-Range ("bytes <first>-<last>/<size>"); false when it
// does not read so.
bool contentRangeStart(const Poco::Net::HTTPResponse& response, std::int64_t& first)
{
    if (!response.has("Content-Range"))
        return false;
    const std::string value = Poco::trim(response.get("Content-Range"));
    if (Poco::icompare(value, 0, 6, std::string("bytes ")) != 0)
        return false;
    const std::size_t dash = value.find('-', 6);
    if (dash == std::string::npos)
        return false;
    Poco::Int64 parsed = 0;
    if (!Poco::NumberParser::tryParse64(value.substr(6, dash - 6), parsed))
        return false;
    first = parsed;
    return true;
}

} // namespace

void OmbrixConnector::getCurrentUploadList(std::map<std::string, int>& uploads)
{
    uploads.clear();
    Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
    uploads = m_uploadsInProgress;
}

OmbrixConnector::UploadReply OmbrixConnector::sendUploadRequest(Poco::Net::HTTPClientSession& session,
                                                                const std::string& target, const std::string& fileName,
                                                                const std::string& boundary, std::istream& in,
                                                                std::int64_t length, const std::string& operation,
                                                                std::string& error)
{
    Poco::Logger& log = rootLog();
    const OmbrixUploadBody body(fileName, boundary);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
    createPostMessage(request, target);
    request.setContentType(body.contentType());
    request.setContentLength64(body.contentLength(length));

    std::ostream& out = session.sendRequest(request);
    out << body.head();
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
    const std::size_t overlap = delimiter.size() - 1;
    std::string seam = "\r\n";
    const std::string& tail = body.tail();
    std::vector<char> buffer(OmbrixHttpBody::PIECE + tail.size());
    std::int64_t sent = 0;
    bool tailSent = false;
    while (sent < length) {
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
    }
    if (sent != length) {
        // The file shrank or could not be read: the request cannot be finished, so the
        // connection is dropped instead of leaving the server waiting for the rest.
        abandonRequest(session, out);
        log.error(operation + " : the local file ended after " + std::to_string(sent) + " of " +
                  std::to_string(length) + " bytes");
        error = "Failed: Reading File for upload";
        return UploadReply::Refused;
    }
    if (!tailSent)
        socket.sendBytes(tail.data(), static_cast<int>(tail.size()));

    Poco::Net::HTTPResponse response;
    std::istream& replyStream = session.receiveResponse(response);
    const int status = response.getStatus();
    if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
        log.error(operation + " : Invalid Credentials : " + std::to_string(status) + " : ");
    else if (status != Poco::Net::HTTPResponse::HTTP_OK)
        log.error(operation + " : Bad HTTP Status : " + std::to_string(status) + " : ");
    const std::string text = readReplyText(replyStream);
    log.trace(operation + " : Response String : [" + text + "]");

    // The success words must come with a success status: an error page may well contain them.
    const bool marker = text.find("Succeeded") != std::string::npos || text.find("OK") != std::string::npos;
    if (isSuccessStatus(status) && marker)
        return UploadReply::Accepted;
    error = !text.empty() ? text
                          : "Failed: Upload not confirmed by the server (HTTP status " + std::to_string(status) + " " +
                                response.getReason() + ")";
    return UploadReply::Refused;
}

bool OmbrixConnector::uploadPiece(Poco::Net::HTTPClientSession& session, const std::string& target,
                                  const std::string& fileName, std::istream& in, std::int64_t start,
                                  std::int64_t length, const std::string& operation, std::string& error)
{
    std::string boundary = OmbrixUploadBody::BOUNDARY;
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (sendUploadRequest(session, target, fileName, boundary, in, length, operation, error)) {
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
    return false;
}

bool OmbrixConnector::uploadFile(const std::string& serverFolder, const std::string& localPath, std::string& error,
                                 const std::string& appName, std::int64_t)
{
    const std::string op = "uploadFile";
    Poco::Logger& log = rootLog();
    if (!m_authenticated) {
        log.error(op + " : Not authenticated. Cannot upload file");
        error = "Failed: No Authentication to Upload File";
        return false;
    }
    log.trace(op + " : Upload file [" + localPath + "] to [" + serverFolder + "]");
    const UploadFlag uploading(m_UploadInProgress);
    try {
        const Poco::File file(localPath);
        std::ifstream in;
        if (file.exists() && file.isFile())
            in.open(localPath, std::ios::binary);
        if (!in.is_open() || !in) {
            log.error(op + " : cannot open " + localPath + " for reading");
            error = "Failed: Opening File for upload";
            return false;
        }
        const std::int64_t size = static_cast<std::int64_t>(file.getSize());
        const std::string target = OMBRIX_UPLOADFILE_COMMAND + OmbrixUrlEncoder::encode(appName) +
                                   "&path=" + OmbrixUrlEncoder::encode(serverFolder) + "&expandzip=0" +
                                   "&date=" + uploadDateOf(file) + "&overwrite=1";

        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(serverBase());
        session->setTimeout(Poco::Timespan(120, 0));
        if (!uploadPiece(*session, target, OmbrixUploadBody::uploadName(localPath), in, 0, size, op, error))
            return false;
        log.debug(op + " : File " + localPath + " with size: " + std::to_string(size) + " uploaded successfully ");
        return true;
    } catch (...) {
        reportUploadFailure(op, error);
    }
    return false;
}

bool OmbrixConnector::chunkedUploadFile(const std::string& serverFolder, const std::string& localPath,
                                        std::string& error, Poco::Event& cancel, const std::string& appName,
                                        std::int64_t chunkSize, const std::string& date)
{
    const std::string op = "chunkedUploadFile";
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();
    const std::string name = OmbrixUploadBody::uploadName(localPath);
    if (!m_authenticated) {
        log.error(op + " : Not authenticated. Cannot upload file");
        error = "Failed: No Authentication to Upload File";
        return false;
    }
    log.trace(op + " : chunked Upload file [" + localPath + "] to [" + serverFolder + "]");
    if (chunkSize <= 0) {
        log.error(op + " : chunk size " + std::to_string(chunkSize) + " is not positive");
        error = "Failed: Invalid chunk size";
        return false;
    }
    const UploadFlag uploading(m_UploadInProgress);
    const std::string key = serverFolder + "/" + name;
    bool keySet = false;
    auto dropKey = [&] {
        if (keySet) {
            Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
            m_uploadsInProgress.erase(key);
        }
    };
    try {
        const Poco::File file(localPath);
        std::ifstream in;
        std::int64_t size = 0;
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
            return false;
        }

        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(serverBase());
        session->setKeepAlive(true); // every chunk over this one connection
        session->setTimeout(Poco::Timespan(300, 0));
        const std::string targetStart = OMBRIX_UPLOADFILE_COMMAND + OmbrixUrlEncoder::encode(appName) +
                                        "&path=" + OmbrixUrlEncoder::encode(serverFolder) + "&expandzip=0";
        std::int64_t offset = 0;
        std::int64_t remaining = size;
        bool ok = false;
        while (true) {
            if (cancel.tryWait(0)) {
                log.error(op + " : upload canceled by user request...");
                error = "Canceled by user";
                break;
            }
            if (remaining == 0) {
                ok = true;
                break;
            }
            {
                Poco::Mutex::ScopedLock lock(m_uploadProgressLock);
                m_uploadsInProgress[key] = static_cast<int>(offset * 100 / size);
                keySet = true;
            }
            const std::int64_t length = std::min(chunkSize, remaining);
            const bool completes = length == remaining;
            log.trace(op + " : Chunk [" + std::to_string(offset) + "] to [" + std::to_string(offset + length) + "]" +
                      " Complete: " + (completes ? "1" : "0"));
            const std::string target = targetStart + "&offset=" + std::to_string(offset) +
                                       "&complete=" + (completes ? "1" : "0") + "&date=" + dateText + "&overwrite=1";
            if (!uploadPiece(*session, target, name, in, offset, length, op, error))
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
        dropKey();
        return ok;
    } catch (...) {
        reportUploadFailure(op, error);
    }
    dropKey();
    return false;
}

bool OmbrixConnector::saveResponseToFile(std::istream& body, const std::string& localPath, std::int64_t offset,
                                         std::string& error, std::int64_t expectedLength)
{
    return saveBody(body, nullptr, localPath, offset, error, expectedLength);
}

bool OmbrixConnector::saveBody(std::istream& body, Poco::Net::StreamSocket* socket, const std::string& localPath,
                               std::int64_t offset, std::string& error, std::int64_t expectedLength,
                               Poco::Net::HTTPSession* chunkedSession)
{
    const std::string op = "saveResponseToFile";
    Poco::Logger& log = rootLog();
    // A range is written into the file as it stands (created when missing); a whole body replaces
    // the file. Large writes go to the file in one call each.
    auto out = std::make_unique<std::fstream>();
    if (offset == -1) {
        out->open(localPath, std::ios::out | std::ios::trunc | std::ios::binary);
    } else {
        const bool exists = Poco::File(localPath).exists();
        out->open(localPath, exists ? std::ios::in | std::ios::out | std::ios::binary : std::ios::out | std::ios::binary);
        if (out->is_open() && *out && !ombrixcbfs_largeFileSeekgOut(static_cast<std::ostream&>(*out), offset))
            out->setstate(std::ios::badbit);
    }
    if (!out->is_open() || !out->good()) {
        log.error(op + ": Unable to create file for writing:  " + localPath);
        error = "Failed: Unable to create local file for writing";
        return false;
    }

    std::int64_t received = 0;
    bool writeFailed = false;
    auto write = [&](const char* data, std::size_t size) {
        out->write(data, static_cast<std::streamsize>(size));
        writeFailed = !*out;
        return !writeFailed;
    };
    bool cutShort = false;
    if (chunkedSession) {
        cutShort = !OmbrixHttpBody::receiveChunked(*chunkedSession, write, received);
    } else if (socket && expectedLength >= 0) {
        received = OmbrixHttpBody::receive(body, *socket, expectedLength, write);
    } else {
        std::vector<char> buffer(OmbrixHttpBody::PIECE);
        while (body && !writeFailed) {
            body.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = body.gcount();
            if (got <= 0)
                break;
            received += got;
            write(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    out->close();
    if (writeFailed || !*out) {
        log.error(op + " : Unable to write to local file " + localPath + " (disk full or not writable)");
        error = "Failed: Unable to write local file";
        return false;
    }
    if (cutShort || body.bad() || (expectedLength >= 0 && received != expectedLength)) {
        log.error(op + " : Download incomplete: received " + std::to_string(received) + " of " +
                  (expectedLength >= 0 ? std::to_string(expectedLength) : std::string("the announced")) +
                  " bytes for " + localPath);
        error = "Failed: Download incomplete, received " + std::to_string(received) + " bytes" +
                (expectedLength >= 0 ? " of " + std::to_string(expectedLength) : std::string());
        return false;
    }
    return true;
}

bool OmbrixConnector::downloadFile(const std::string& serverFolder, const std::string& name,
                                   const std::string& localPath, std::string& error, const std::string& appName,
                                   std::int64_t rangeStart, std::int64_t rangeEnd)
{
    const std::string op = "downloadFile";
    Poco::Logger& log = rootLog();
    Poco::Stopwatch watch;
    watch.start();
    if (!m_authenticated) {
        log.error(op + " : Not authenticated. Cannot get download file");
        error = "Failed: No Authentication to Download File";
        return false;
    }
    std::string target = OMBRIX_DOWNLOADFILE_COMMAND + "?filepath=" + OmbrixUrlEncoder::encode(serverFolder) +
                         "&filename=" + OmbrixUrlEncoder::encode(name);
    if (!appName.empty())
        target += "&app=" + OmbrixUrlEncoder::encode(appName);
    target += "&redirect=1";
    log.trace(op + " : Downloading file [" + name + "] in path [" + serverFolder + "] to [" + localPath + "]" +
              " HTTP Command: " + target);

    const bool ranged = rangeStart != -1 || rangeEnd != -1;
    std::string range;
    if (ranged) {
        range = "bytes=";
        if (rangeStart != -1)
            range += std::to_string(rangeStart);
        range += "-";
        if (rangeEnd != -1)
            range += std::to_string(rangeEnd);
    }

    try {
        const Poco::URI base(getServerURI());
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(base);
        session->setTimeout(Poco::Timespan(120, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPMessage::HTTP_1_1);
        createGetMessage(request, target);
        if (ranged)
            request.set("Range", range);
        session->sendRequest(request);
        auto response = std::make_unique<Poco::Net::HTTPResponse>();
        std::istream* in = &session->receiveResponse(*response);
        bool redirected = false;

        if (response->getStatus() == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            log.error(op + " : Invalid Credentials");
            discardBody(*in);
            error = "Failed: Got Server Unauthorized Error. No Authentication to Download File";
            return false;
        }
        if (response->getStatus() == Poco::Net::HTTPResponse::HTTP_FOUND && response->has("Location")) {
            const std::string location = response->get("Location");
            log.debug(op + " : Download redirect to " + location);
            Poco::URI next(base);
            next.resolve(location);
            const std::string scheme = Poco::toLower(next.getScheme());
            if ((scheme != "http" && scheme != "https") || next.getHost().empty()) {
                log.error(op + " : redirect to " + location + " names no server; not followed");
                error = "Failed: Bad HTTP Status for Download File";
                return false;
            }
            if (Poco::icompare(base.getScheme(), "https") == 0 && scheme != "https") {
                log.error(op + " : redirect to " + location + " would give up TLS; not followed");
                error = "Failed: Download redirect would leave a secure connection";
                return false;
            }
            session.reset();
            session = openSession(next);
            session->setTimeout(Poco::Timespan(120, 0));
            Poco::Net::HTTPRequest second(Poco::Net::HTTPMessage::HTTP_1_1);
            second.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
            second.setURI(next.getPathEtc());
            // The login cookie goes along only when the redirect stays with the server that set it.
            setStandardHeaders(second, false, next);
            if (ranged)
                second.set("Range", range);
            session->sendRequest(second);
            response = std::make_unique<Poco::Net::HTTPResponse>();
            in = &session->receiveResponse(*response);
            redirected = true;
        }

        const int status = response->getStatus();
        if (status != Poco::Net::HTTPResponse::HTTP_OK && status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            log.error(op + " : Bad HTTP Status: " + std::to_string(status));
            discardBody(*in);
            error = "Failed: Bad HTTP Status for Download File";
            return false;
        }

        // A server that ignores the range sends the whole file: it is then written as the whole
        // file, never at the range's offset.
        std::int64_t offset = rangeStart;
        if (status == Poco::Net::HTTPResponse::HTTP_OK && ranged) {
            log.information(op + " : range " + range + " answered with the whole file");
            offset = -1;
        } else if (status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT && rangeStart != -1) {
            std::int64_t first = -1;
            if (contentRangeStart(*response, first) && first != rangeStart) {
                log.error(op + " : asked for " + range + ", got " + response->get("Content-Range"));
                discardBody(*in);
                error = "Failed: Server sent another range than asked for";
                return false;
            }
        }
        const bool chunked = response->getChunkedTransferEncoding();
        const bool fixedLength = response->hasContentLength() && !chunked;
        const std::int64_t announced = fixedLength ? response->getContentLength64() : -1;
        if (!saveBody(*in, fixedLength ? &session->socket() : nullptr, localPath, offset, error, announced,
                      chunked ? session.get() : nullptr))
            return false;

        watch.stop();
        const Poco::Timestamp::TimeDiff elapsed = std::max<Poco::Timestamp::TimeDiff>(watch.elapsed(), 1);
        const auto size = static_cast<std::uint64_t>(Poco::File(localPath).getSize());
        const std::string what = redirected ? serverFolder : serverFolder + "/" + name;
        log.information(op + " : " + what + " Download time = " + secondsText(elapsed) + " seconds, Speed=" +
                        getPrintableSpeedValue(size, static_cast<std::uint64_t>(elapsed)));
        return true;
    } catch (const Poco::Exception& exc) {
        log.error(op + " : [" + exc.displayText() + "] with message [" + exc.message() + "]");
        error = "Failed:" + exc.displayText();
    }
    return false;
}

} // namespace Ombrix
