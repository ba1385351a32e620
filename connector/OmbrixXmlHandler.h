#pragma once

#include "OmbrixReplyLimits.h"
#include "RecordMap.h"

#include <Poco/SAX/ContentHandler.h>
#include <Poco/SAX/LexicalHandler.h>

#include <functional>
#include <string>

namespace Ombrix {

// Turns a server reply into flat records: every element named after the record name (or "meta")
// opens a record, and each child element inside it becomes one field (its local name to its text).
// One handler serves one parse.
//
// A reply is outside input: the handler stops keeping anything once a cap of its limits is
// passed (the text of one field, the number of records, the memory the records hold) and refuses
// a document type declaration (no server reply has one; it is how entity tricks begin). failed()
// and failure() then say so; OmbrixXmlParser::parse turns that into a failed parse.
class OmbrixXmlHandler : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    OmbrixXmlHandler();
    explicit OmbrixXmlHandler(const std::string& recordName);
    ~OmbrixXmlHandler() override;

    void setRecordName(const std::string& name);
    void setLimits(const OmbrixReplyLimits& limits) { m_limits = limits; }
    // Also keeps the "command" records of a reply read for another record name: a server that
    // refuses a listing or a list request answers with a failing command record instead.
    void keepCommandRecords(const std::string& name) { m_commandName = name; }
    RecordList getCommandRecords() const { return m_commandRecords; }
    bool failed() const { return !m_failure.empty(); }
    const std::string& failure() const { return m_failure; }
    RecordList getParsedData() const;
    // Hands each record named by the record name to sink once it is read, instead of keeping it.
    void setRecordSink(std::function<void(RecordMap)> sink) { m_sink = std::move(sink); }
    // The records named by the record name read so far, kept or handed over.
    std::size_t recordsRead() const { return m_recordsRead; }
    RecordList getMetaData() const;
    void printParsedData() const;
    // The same for records kept elsewhere.
    static void printRecords(const RecordList& meta, const RecordList& records);
    void where(const std::string& text);

    // ContentHandler
    void setDocumentLocator(const Poco::XML::Locator* loc) override;
    void startDocument() override;
    void endDocument() override;
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override;
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override;
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override;
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override;
    void skippedEntity(const Poco::XML::XMLString& name) override;

    // LexicalHandler
    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override;
    void endDTD() override;
    void startEntity(const Poco::XML::XMLString& name) override;
    void endEntity(const Poco::XML::XMLString& name) override;
    void startCDATA() override;
    void endCDATA() override;
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    void fail(const std::string& why);

    std::string m_recordName;
    RecordList m_records;
    std::function<void(RecordMap)> m_sink;
    std::size_t m_recordsRead = 0;
    RecordList m_metaRecords;
    RecordMap m_currentRecord;
    bool m_inRecord = false;
    std::string m_currentElement;
    std::string m_text;
    OmbrixReplyLimits m_limits;
    std::string m_commandName;
    RecordList m_commandRecords;
    bool m_inCommand = false;
    std::size_t m_recordCount = 0;
    std::size_t m_memory = 0;
    std::string m_failure;
};

} // namespace Ombrix
