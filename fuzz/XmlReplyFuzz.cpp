// The readers of the server's XML replies: the listing (records "entry", with the failing command
// records a refusing server sends instead) and the sync delta (records "record" handed over one at
// a time and checked by SyncDeltaReply as the server round does, then the whole reply again).

#include "OmbrixConstants.h"
#include "OmbrixXmlHandler.h"
#include "SyncDeltaReply.h"
#include "ombrixcbfs_XmlParser.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NullChannel.h>

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

namespace {

const std::string SYNC_FOLDER = "/home/alice/OmbrixSync/My Files";

void quietLogs()
{
    static const bool done = [] {
        Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
        Poco::Logger::root().setLevel(Poco::Message::PRIO_TRACE);
        return true;
    }();
    (void)done;
}

void readListing(const std::string& xml)
{
    Ombrix::OmbrixXmlHandler handler(Ombrix::ENTRY_RECORD);
    handler.keepCommandRecords(Ombrix::COMMAND_RECORD);
    std::istringstream in(xml);
    try {
        Ombrix::OmbrixXmlParser::parse(handler, in);
    } catch (const Poco::Exception&) {
        // A malformed reply is refused; what was read before stays as it is.
    }
    handler.getParsedData();
    handler.getMetaData();
    handler.getCommandRecords();
    std::istringstream again(xml);
    Ombrix::OmbrixXmlParser::parseOmbrixXML(Ombrix::ENTRY_RECORD, again);
}

void readDelta(const std::string& xml)
{
    Ombrix::Sync::SyncDeltaReply delta;
    Ombrix::OmbrixXmlHandler handler(Ombrix::SYNC_RECORD);
    handler.setRecordSink([&](RecordMap raw) { delta.take(raw, SYNC_FOLDER, "alice", "Network Folders"); });
    std::istringstream in(xml);
    try {
        Ombrix::OmbrixXmlParser::parse(handler, in);
    } catch (const Poco::Exception&) {
        return;
    }
    delta.finish(handler.getMetaData(), handler.recordsRead());
    // The same reply read whole.
    Ombrix::OmbrixXmlHandler whole(Ombrix::SYNC_RECORD);
    std::istringstream again(xml);
    Ombrix::OmbrixXmlParser::parse(whole, again);
    Ombrix::Sync::SyncDeltaReply::read(whole.getParsedData(), whole.getMetaData(), SYNC_FOLDER, "alice",
                                       "Network Folders");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quietLogs();
    const std::string xml(reinterpret_cast<const char*>(data), size);
    readListing(xml);
    readDelta(xml);
    return 0;
}
