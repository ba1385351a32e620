// A job's first pairing of a local file with the server's file of the same name.
#include "OfflineJobActivity.h"

#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <OmbrixChecksumQuery.h>
#include <OmbrixConstants.h>
#include <TemporaryNotes.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Ombrix::Sync {

namespace {

using OfflineJobNames::jobLog;

// A checksum reply is one short record.
constexpr std::int64_t kChecksumReplyMaxBytes = 65536;

} // namespace

Poco::Int64 OfflineJobActivity::listedTime(const RecordMap& entry)
{
    return AttributeManager::getUTCTimeStampFromEpochStr(recordValue(entry, "modifiedepoch")).utcTime();
}

RecordMap OfflineJobActivity::listedFile(const std::string& folder, const std::string& name) const
{
    auto listed = remoteListing.find(folder);
    if (listed == remoteListing.end())
        return nullptr;
    for (const auto& entry : listed->second) {
        if (recordValue(entry, "name") == name && recordValue(entry, "type") != "dir")
            return entry;
    }
    return nullptr;
}

bool OfflineJobActivity::serverChecksum(const std::string& serverPath, Poco::Int64 size, std::string& checksum)
{
    if (!askServerChecksums || !connector)
        return false;
    Ombrix::OmbrixRequest request;
    request.method = Poco::Net::HTTPRequest::HTTP_GET;
    request.version = Poco::Net::HTTPMessage::HTTP_1_0;
    request.path = Ombrix::OmbrixChecksumQuery::target(setting("friendlyname"), setting("hostname"), serverPath, size,
                                                       false);
    request.recordName = Ombrix::COMMAND_RECORD;
    request.maxDeclaredLength = kChecksumReplyMaxBytes;
    request.limits.replyBytes = kChecksumReplyMaxBytes;
    const Ombrix::OmbrixReply reply = connector->sendRequest(request);
    if (!reply.ok()) {
        // A server without the request (or without an answer) is not asked again in this run.
        jobLog().information("The server gives no checksums, files are compared by their contents: " + reply.error);
        askServerChecksums = false;
        return false;
    }
    return Ombrix::OmbrixChecksumQuery::read(reply, checksum);
}

OfflineJobActivity::Pairing OfflineJobActivity::pairWithServer(const RecordMap& serverFile, const std::string& diskPath)
{
    Pairing pairing;
    const std::string serverPath = recordValue(serverFile, "path");
    std::error_code ec;
    const auto localSize = fs::file_size(diskPath, ec);
    const auto localTime = ec ? fs::file_time_type() : fs::last_write_time(diskPath, ec);
    if (ec) {
        jobLog().error("Cannot compare " + diskPath + " with the server's file: " + ec.message());
        return pairing;
    }
    const Poco::Int64 serverSize = listedSize(serverFile);
    if (static_cast<Poco::Int64>(localSize) != serverSize) {
        pairing.verdict = Pairing::Verdict::Different;
        return pairing;
    }
    if (serverSize == 0) {
        pairing.verdict = Pairing::Verdict::Same;
        return pairing;
    }
    std::string localCRC;
    if (!Ombrix::Util::getFileCRC(diskPath, localCRC, 0, -1, &cancelFlag)) {
        jobLog().error("Cannot compare " + diskPath + " with the server's file: it cannot be read");
        return pairing;
    }
    std::string serverCRC;
    const bool serverGave = serverChecksum(serverPath, serverSize, serverCRC);
    if (serverGave && serverCRC == localCRC) {
        pairing.verdict = Pairing::Verdict::Same;
        return pairing;
    }
    // The server's own bytes decide, read into a hidden name of the job's (never the local file's).
    const std::string temporary = temporaryBeside(diskPath);
    std::string error;
    std::string downloadedCRC;
    bool read = false;
    if (!TemporaryNotes::note(temporary))
        error = "cannot note the temporary name " + temporary;
    else if (!connector || !connector->downloadFile(serverPath, recordValue(serverFile, "name"), temporary, error,
                                                    "explorer", -1, -1, serverSize))
        error = error.empty() ? "the download failed" : error;
    else if (!Ombrix::Util::getFileCRC(temporary, downloadedCRC, 0, -1, &cancelFlag))
        error = "the downloaded copy cannot be read";
    else
        read = true;
    TemporaryNotes::discard(temporary);
    if (!read) {
        jobLog().error("Cannot compare " + diskPath + " with the server's file " + serverPath + ": " + error);
        return pairing;
    }
    if (serverGave && downloadedCRC == localCRC) {
        jobLog().information("The server's checksums are of another kind, files are compared by their contents");
        askServerChecksums = false;
    }
    // An edit made while the server's file came in was not compared: the next run compares it.
    const bool editedMeanwhile = fs::file_size(diskPath, ec) != localSize || ec ||
                                 fs::last_write_time(diskPath, ec) != localTime || ec;
    if (editedMeanwhile) {
        jobLog().information("Changed while compared with the server's file, compared again later: " + diskPath);
        return pairing;
    }
    pairing.serverCRC = downloadedCRC;
    pairing.verdict = downloadedCRC == localCRC ? Pairing::Verdict::Same : Pairing::Verdict::Different;
    return pairing;
}

void OfflineJobActivity::recordPaired(FOOfflineEntry entry, const std::string& diskPath, const RecordMap& serverFile)
{
    jobLog().trace("Same file on the server, recorded without a transfer: " + entry.fullPath);
    updateObjectProps(diskPath, entry);
    // The server's time, which later runs compare with the listing's.
    entry.modified = listedTime(serverFile);
    ++foundOnServerCount;
    writeEntry(entry);
}

} // namespace Ombrix::Sync
