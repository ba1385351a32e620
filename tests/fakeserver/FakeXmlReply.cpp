#include "FakeXmlReply.h"

#include <Poco/SAX/AttributesImpl.h>
#include <Poco/XML/XMLWriter.h>

#include <sstream>

FakeXmlReply::FakeXmlReply(std::string root) : m_root(std::move(root)) {}

FakeXmlReply& FakeXmlReply::meta(Fields fields)
{
    m_elements.push_back(Element{"meta", std::move(fields)});
    return *this;
}

FakeXmlReply& FakeXmlReply::record(const std::string& name, Fields fields)
{
    m_elements.push_back(Element{name, std::move(fields)});
    return *this;
}

std::string FakeXmlReply::str() const
{
    std::ostringstream out;
    Poco::XML::XMLWriter writer(out, Poco::XML::XMLWriter::WRITE_XML_DECLARATION);
    writer.startDocument();
    writer.startElement("", "", m_root);
    for (const auto& element : m_elements) {
        writer.startElement("", "", element.name);
        for (const auto& [name, value] : element.fields) {
            writer.startElement("", "", name);
            if (!value.empty())
                writer.characters(value);
            writer.endElement("", "", name);
        }
        writer.endElement("", "", element.name);
    }
    writer.endElement("", "", m_root);
    writer.endDocument();
    return out.str();
}

std::string FakeXmlReply::command(const std::string& type, const std::string& result, const std::string& message)
{
    return FakeXmlReply("commands")
        .record("command", {{"type", type}, {"result", result}, {"message", message}})
        .str();
}
