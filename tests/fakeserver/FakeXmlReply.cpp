#include "FakeXmlReply.h"

#include <Poco/SAX/AttributesImpl.h>
#include <Poco/XML/XMLWriter.h>

#include <sstream>

namespace {

// Bytes that a reply can carry as they are or as one of the four escapes; anything else (other
// control bytes, any byte of a multi-byte character) goes through the XML writer, which checks
// the text and refuses what XML cannot hold.
bool plainText(const std::string& text)
{
    for (const unsigned char c : text) {
        if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            return false;
    }
    return true;
}

void appendEscaped(std::string& out, const std::string& text)
{
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

} // namespace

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
    // A delta of thousands of records is written here on every sync round of a benchmark: plain
    // texts are written directly, in the very bytes the XML writer would give them.
    bool plain = true;
    std::size_t size = 64;
    for (const auto& element : m_elements) {
        for (const auto& [name, value] : element.fields) {
            plain = plain && plainText(value);
            size += 2 * name.size() + value.size() + 8;
        }
        size += 2 * element.name.size() + 5;
    }
    if (plain) {
        std::string out;
        out.reserve(size + size / 8);
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
        if (m_elements.empty())
            return out + "<" + m_root + "/>";
        out += "<" + m_root + ">";
        for (const auto& element : m_elements) {
            if (element.fields.empty()) {
                out += "<" + element.name + "/>";
                continue;
            }
            out += "<" + element.name + ">";
            for (const auto& [name, value] : element.fields) {
                if (value.empty()) {
                    out += "<" + name + "/>";
                    continue;
                }
                out += "<" + name + ">";
                appendEscaped(out, value);
                out += "</" + name + ">";
            }
            out += "</" + element.name + ">";
        }
        out += "</" + m_root + ">";
        return out;
    }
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
