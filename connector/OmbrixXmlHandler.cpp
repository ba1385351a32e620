/*
 * Builds flat records from SAX callbacks. startElement opens a record when the local name is the
 * record name, "meta" or the kept command name. Any other element becomes the current field name
 * with an emptied text buffer, and characters() appends to that buffer. endElement either closes
 * the open record into the sink or the matching list, or stores the buffer as a field of the open
 * record. Each callback first checks the caps in m_limits, and fail() keeps the first reason so
 * that every later callback returns without keeping anything.
 */
#include "OmbrixXmlHandler.h"

#include <Poco/Logger.h>

namespace Ombrix {

namespace {
const std::string META_ELEMENT = "meta";
// What one kept field or record costs besides its text (map node, shared block), roughly.
constexpr std::size_t FIELD_OVERHEAD = 64;
// Charged once per opened record in startElement; a field is charged its text every time it ends,
// plus its name and FIELD_OVERHEAD the first time. A record with one field "size" holding "12"
// counts 96 + 2 + 4 + 64 = 166 bytes.
constexpr std::size_t RECORD_OVERHEAD = 96;

// A null record logs nothing, but it still gets its separator line when one is asked for.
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

void OmbrixXmlHandler::printParsedData() const { printRecords(m_metaRecords, m_records); }

void OmbrixXmlHandler::printRecords(const RecordList& meta, const RecordList& records)
{
    Poco::Logger& log = Poco::Logger::get("root");
    // The check skips walking and concatenating every field when debug output would be dropped
    // anyway.
    if (!log.debug())
        return;
    log.debug(" === META DATA  ===");
    logRecords(log, meta, false);
    log.debug(" === RECORD DATA  ===");
    logRecords(log, records, true);
}

void OmbrixXmlHandler::where(const std::string&) {}

void OmbrixXmlHandler::setDocumentLocator(const Poco::XML::Locator*) {}

// Resets the lists, counters, memory total and failure, so these hold only what this parse
// produced.
void OmbrixXmlHandler::startDocument()
{
    m_records.clear();
    m_metaRecords.clear();
    m_commandRecords.clear();
    m_recordCount = 0;
    m_recordsRead = 0;
    m_memory = 0;
    m_failure.clear();
}

void OmbrixXmlHandler::fail(const std::string& why)
{
    // Only the first reason is kept. Later caps passed while returning out of the same callback
    // chain do not overwrite it.
    if (m_failure.empty())
        m_failure = why;
    m_inRecord = false;
    m_text.clear();
    // The buffer may have grown close to the text cap, so its storage is released rather than only
    // emptied.
    m_text.shrink_to_fit();
}

void OmbrixXmlHandler::endDocument() {}

void OmbrixXmlHandler::startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString& localName,
                                    const Poco::XML::XMLString&, const Poco::XML::Attributes&)
{
    if (failed())
        return;
    // A command name equal to the record name never marks a command, so such an element is kept as
    // an ordinary record.
    const bool command = !m_commandName.empty() && localName == m_commandName && localName != m_recordName;
    if (localName == m_recordName || localName == META_ELEMENT || command) {
        // The count covers record, meta and command openings together. With a limit of 1000, the
        // 1001st opening fails.
        if (++m_recordCount > m_limits.records) {
            fail("the reply holds more than " + std::to_string(m_limits.records) + " records");
            return;
        }
        m_memory += RECORD_OVERHEAD;
        m_inCommand = command;
        // A fresh map is made for each record, so one already handed to the sink or kept in a list
        // is not written into by the next.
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
    if (failed())
        return;
    // With a sink set, records go to it and m_records stays empty. m_recordsRead counts them
    // either way.
    if (localName == m_recordName) {
        m_inRecord = false;
        ++m_recordsRead;
        if (m_sink)
            m_sink(m_currentRecord);
        else
            m_records.push_back(m_currentRecord);
    } else if (localName == META_ELEMENT) {
        m_inRecord = false;
        m_metaRecords.push_back(m_currentRecord);
    } else if (m_inCommand && localName == m_commandName) {
        m_inRecord = false;
        m_inCommand = false;
        m_commandRecords.push_back(m_currentRecord);
    } else if (m_inRecord) {
        // A repeated field name overwrites the earlier value, yet memory still grows by its text.
        // Memory never shrinks within a parse, so repeats cannot undercut the cap.
        auto [field, added] = m_currentRecord->try_emplace(m_currentElement);
        m_memory += m_text.size() + (added ? m_currentElement.size() + FIELD_OVERHEAD : 0);
        if (m_memory > m_limits.recordMemory) {
            fail("the reply's records would hold more than " + std::to_string(m_limits.recordMemory) + " bytes");
            return;
        }
        field->second = m_text;
    }
}

void OmbrixXmlHandler::characters(const Poco::XML::XMLChar ch[], int start, int length)
{
    if (failed())
        return;
    // The cap applies to the text gathered for the current element across all characters() calls,
    // and it is checked before appending. With a cap of 10 and 8 bytes held, 3 more fail.
    if (m_text.size() + static_cast<std::size_t>(length) > m_limits.fieldText) {
        fail("a field of the reply is longer than " + std::to_string(m_limits.fieldText) + " bytes");
        return;
    }
    m_text.append(ch + start, static_cast<std::size_t>(length));
}

void OmbrixXmlHandler::ignorableWhitespace(const Poco::XML::XMLChar[], int, int) {}
void OmbrixXmlHandler::processingInstruction(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startPrefixMapping(const Poco::XML::XMLString&, const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::endPrefixMapping(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::skippedEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startDTD(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&)
{
    // Failing here makes every content callback after the declaration return without keeping
    // anything.
    fail("the reply carries a document type declaration");
}
void OmbrixXmlHandler::endDTD() {}
void OmbrixXmlHandler::startEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::endEntity(const Poco::XML::XMLString&) {}
void OmbrixXmlHandler::startCDATA() {}
void OmbrixXmlHandler::endCDATA() {}
void OmbrixXmlHandler::comment(const Poco::XML::XMLChar[], int, int) {}

} // namespace Ombrix
