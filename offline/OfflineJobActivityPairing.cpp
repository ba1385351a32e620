// A job's first pairing of a local file with the server's file of the same name.
#include "OfflineJobActivity.h"

#include "OfflineJobNames.h"

#include <AttributeManager.h>
#include <OmbrixChecksumQuery.h>
#include <OmbrixConstants.h>
#include <TemporaryNotes.h>
#include <Util.h>
#include <ombrixcbfs_Network.h>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>

#include <chrono>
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

std::optional<OfflineJobActivity::FileLook> OfflineJobActivity::lookAt(const std::string& diskPath)
{
    FileLook look;
    std::error_code ec;
    const auto size = fs::file_size(diskPath, ec);
    const auto time = ec ? fs::file_time_type() : fs::last_write_time(diskPath, ec);
    if (ec)
        return std::nullopt;
    look.size = static_cast<Poco::Int64>(size);
    look.nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Read after the nanoseconds: an edit in between shows as another time at the next look.
    try {
        look.modified = Poco::File(diskPath).getLastModified().utcTime();
    } catch (const Poco::Exception&) {
        return std::nullopt;
    }
    look.fileMod = AttributeManager::getUTCTimeStrFromUTCTimestamp(look.modified);
    return look;
}

OfflineJobActivity::Pairing OfflineJobActivity::pairWithServer(const RecordMap& serverFile, const std::string& diskPath)
{
    Pairing pairing;
    const std::optional<FileLook> before = lookAt(diskPath);
    if (!before) {
        jobLog().error("Cannot compare " + diskPath + " with the server's file: it cannot be examined");
        return pairing;
    }
    pairing.compared = *before;
    pairing.verdict = compareWithServer(serverFile, diskPath, pairing);
    // Whatever was found, it was found of the file as it was: an edit made meanwhile was not
    // compared, and neither side is judged by it until the next run compares it.
    if (pairing.verdict != Pairing::Verdict::Unknown && !stillAsLooked(diskPath, *before))
        pairing.verdict = Pairing::Verdict::Changing;
    return pairing;
}

bool OfflineJobActivity::stillAsLooked(const std::string& diskPath, const FileLook& before)
{
    const std::optional<FileLook> after = lookAt(diskPath);
    if (after && after->sameFile(before))
        return true;
    jobLog().information("Changed while compared with the server's file, compared again later: " + diskPath);
    return false;
}

OfflineJobActivity::Pairing::Verdict OfflineJobActivity::compareWithServer(const RecordMap& serverFile,
                                                                           const std::string& diskPath,
                                                                           Pairing& pairing)
{
    const std::string serverPath = recordValue(serverFile, "path");
    const Poco::Int64 serverSize = listedSize(serverFile);
    if (pairing.compared.size != serverSize)
        return Pairing::Verdict::Different;
    if (!Ombrix::Util::getFileCRC(diskPath, pairing.localCRC, 0, -1, &cancelFlag)) {
        jobLog().error("Cannot compare " + diskPath + " with the server's file: it cannot be read");
        return Pairing::Verdict::Unknown;
    }
    if (serverSize == 0)
        return Pairing::Verdict::Same;
    std::string serverCRC;
    const bool serverGave = serverChecksum(serverPath, serverSize, serverCRC);
    if (serverGave && serverCRC == pairing.localCRC)
        return Pairing::Verdict::Same;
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
        return Pairing::Verdict::Unknown;
    }
    if (serverGave && downloadedCRC == pairing.localCRC) {
        jobLog().information("The server's checksums are of another kind, files are compared by their contents");
        askServerChecksums = false;
    }
    pairing.serverCRC = downloadedCRC;
    return downloadedCRC == pairing.localCRC ? Pairing::Verdict::Same : Pairing::Verdict::Different;
}

void OfflineJobActivity::recordPaired(FOOfflineEntry entry, const Pairing& pairing, const RecordMap& serverFile)
{
    jobLog().trace("Same file on the server, recorded without a transfer: " + entry.fullPath);
    // The file as it was compared, not as it may be by now: an edit made since counts as one.
    entry.size = pairing.compared.size;
    entry.fileMod = pairing.compared.fileMod;
    if (checkCRC)
        entry.fileCRC = pairing.localCRC;
    // The server's time, which later runs compare with the listing's.
    entry.modified = listedTime(serverFile);
    ++foundOnServerCount;
    writeEntry(entry);
}

} // namespace Ombrix::Sync
