#include "ombrixcbfs_XmlParser.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>

namespace Ombrix {

void OmbrixXmlParser::parse(OmbrixXmlHandler& handler, std::istream& in)
{
    Poco::XML::SAXParser parser;
    // Elements are told by their local names; their prefixed names, which nothing reads, would
    // only cost a string built for each element of a large reply.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, false);
    // A reply is data from the network: it must never make the client open files or URLs.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&handler);
    parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                       static_cast<Poco::XML::LexicalHandler*>(&handler));
    Poco::XML::InputSource source(in);
    try {
        parser.parse(&source);
    } catch (const Poco::Exception&) {
        // A refusing handler makes the rest of the document look broken; its reason is the real one.
        if (handler.failed())
            throw Poco::DataFormatException(handler.failure());
        throw;
    }
    if (handler.failed())
        throw Poco::DataFormatException(handler.failure());
}

RecordList OmbrixXmlParser::parseOmbrixXML(const std::string& recordName, std::istream& in)
{
    OmbrixXmlHandler handler(recordName);
    try {
        parse(handler, in);
    } catch (const Poco::Exception& exc) {
        Poco::Logger::get("root").error("parseOmbrixXML : " + exc.displayText());
    }
    return handler.getParsedData();
}

} // namespace Ombrix
