#include "OmbrixXmlHandler.h"

#include <Poco/Logger.h>

namespace Ombrix {

namespace {
const std::string META_ELEMENT = "meta";

void logRecords(Poco::Logger& log, const RecordList& records, bool withSeparator)
{
    for (const auto& record : records) {
        if (record) {
            for (const auto& [name, value] : *record)
                log.debug(name + " : " + value);
        }
        if (withSeparator)
            log.debug(" ********************************** ");
    }
}
} // namespace

OmbrixXmlHandler::OmbrixXmlHandler() : m_currentRecord(makeRecordMap()) {}

OmbrixXmlHandler::OmbrixXmlHandler(const std::string& recordName)
    : m_recordName(recordName), m_currentRecord(makeRecordMap())
{
}

OmbrixXmlHandler::~OmbrixXmlHandler() = default;

void OmbrixXmlHandler::setRecordName(const std::string& name) { m_recordName = name; }

RecordList OmbrixXmlHandler::getParsedData() const { return m_records; }

RecordList OmbrixXmlHandler::getMetaData() const { return m_metaRecords; }

void OmbrixXmlHandler::printParsedData() const
{
    Poco::Logger& log = Poco::Logger::get("root");
    if (!log.debug())
        return;
    log.debug(" === META DATA  ===");
    logRecords(log, m_metaRecords, false);
    log.debug(" === RECORD DATA  ===");
    logRecords(log, m_records, true);
}

void OmbrixXmlHandler::where(const std::string&) {}

void OmbrixXmlHandler::setDocumentLocator(const Poco::XML::Locator*) {}

void OmbrixXmlHandler::startDocument()
{
    m_records.clear();
    m_metaRecords.clear();
}

void OmbrixXmlHandler::endDocument() {}

void OmbrixXmlHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                    const Poco::XML::XMLString&, const Poco::XML::Attributes&)
{
    if (localName == m_recordName || localName == META_ELEMENT) {
        m_currentRecord = makeRecordMap();
        m_inRecord = true;
        return;
    }
    m_currentElement = localName;
    m_text.clear();
}

void OmbrixXmlHandler::endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                  const Poco::XML::XMLString&)
{
    if (localName == m_recordName) {
        m_inRecord = false;
        m_records.push_back(m_currentRecord);
    } else if (localName == META_ELEMENT) {
        m_inRecord = false;
        m_metaRecords.push_back(m_currentRecord);
    } else if (m_inRecord) {
        (*m_currentRecord)[m_currentElement] = m_text;
    }
}

void OmbrixXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    m_text.append(ch + start, static_cast<std::size_t>(length));
}

void OmbrixXmlHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void OmbrixXmlHandler::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::skippedEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::endDTD() {}
void OmbrixXmlHandler::startEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::endEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startCDATA() {}
void OmbrixXmlHandler::endCDATA() {}
void OmbrixXmlHandler::comment(const Poco::XML::XMLChar[], int, int) {}

} // namespace Ombrix
