#include "VariantRow.h"

#include "Util.h"

#include "Exception.h"

#include <Poco/AutoPtr.h>
#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/SAX/AttributesImpl.h>
#include <Poco/TextIterator.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/XML/XMLWriter.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrix::Data {

namespace {

const char* const kRoot = "row";
const char* const kField = "field";
const char* const kName = "name";
const char* const kType = "type";
const char* const kEncoding = "encoding";
const char* const kBase64 = "base64";

// Files larger than this are not a row of ours; refusing them keeps a stray file from eating memory.
const std::streamsize kMaxFileSize = 64 * 1024 * 1024;

Poco::Logger& log()
{
    return Poco::Logger::get("root");
}

// True when the text survives as XML character data unchanged: valid UTF-8 of characters XML 1.0
// allows. A carriage return is allowed by XML but turned into a line feed when read back, so it
// does not count as safe.
bool isPlainXMLText(const std::string& text)
{
    Poco::UTF8Encoding utf8;
    Poco::TextIterator it(text, utf8);
    Poco::TextIterator end(text);
    for (; it != end; ++it) {
        const int c = *it;
        if (c < 0)
            return false;
        const bool allowed = c == 0x9 || c == 0xA || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        if (!allowed)
            return false;
    }
    return true;
}

std::string toBase64(const std::string& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << bytes;
    encoder.close();
    return out.str();
}

std::string fromBase64(const std::string& text)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    // Read straight from the buffer: stream insertion would swallow the decoder's complaint
    // about a character that is not base64. Into a buffer of its own, not a string built from
    // an input iterator: the clang build leaked that string when the complaint came while it grew.
    std::string bytes;
    char chunk[512];
    for (;;) {
        const std::streamsize got = decoder.rdbuf()->sgetn(chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Text content of a field element; any nested element makes the document not one of ours.
std::string fieldText(Poco::XML::Element* element)
{
    std::string text;
    for (Poco::XML::Node* n = element->firstChild(); n; n = n->nextSibling()) {
        switch (n->nodeType()) {
        case Poco::XML::Node::TEXT_NODE:
        case Poco::XML::Node::CDATA_SECTION_NODE:
            text += n->getNodeValue();
            break;
        case Poco::XML::Node::COMMENT_NODE:
        case Poco::XML::Node::PROCESSING_INSTRUCTION_NODE:
            break;
        default:
            throw Ombrix::Exception("unexpected content in field \"" + element->getAttribute(kName) + "\"");
        }
    }
    return text;
}

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}


} // namespace

VariantField& VariantRow::operator[](const std::string& key)
{
    return fields_[key];
}

bool VariantRow::hasField(const std::string& key) const
{
    return fields_.count(key) != 0;
}

const VariantField* VariantRow::find(const std::string& key) const
{
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

void VariantRow::remove(const std::string& key)
{
    fields_.erase(key);
}

void VariantRow::clear()
{
    fields_.clear();
}

std::string VariantRow::toXML() const
{
    std::ostringstream out;
    Poco::XML::XMLWriter writer(out, Poco::XML::XMLWriter::WRITE_XML_DECLARATION | Poco::XML::XMLWriter::PRETTY_PRINT);
    writer.setNewLine("\n");
    writer.startDocument();
    writer.startElement("", "", kRoot);
    for (const auto& [key, field] : fields_) {
        if (key.empty() || !isPlainXMLText(key) || key.find_first_of("\t\n") != std::string::npos)
            throw Ombrix::Exception("field name cannot be stored: \"" + key + "\"");
        Poco::XML::AttributesImpl attributes;
        attributes.addAttribute("", "", kName, "CDATA", key);
        attributes.addAttribute("", "", kType, "CDATA", VariantField::typeName(field.type()));
        std::string text = field.getString();
        // Text that XML cannot carry unchanged (control characters, a carriage return, bytes
        // that are not UTF-8) is stored encoded, so every string value round-trips exactly.
        if (!isPlainXMLText(text)) {
            attributes.addAttribute("", "", kEncoding, "CDATA", kBase64);
            text = toBase64(text);
        }
        writer.startElement("", "", kField, attributes);
        if (!text.empty())
            writer.characters(text);
        writer.endElement("", "", kField);
    }
    writer.endElement("", "", kRoot);
    writer.endDocument();
    return out.str();
}

bool VariantRow::fromXML(const std::string& xml, std::string& error)
{
    fields_.clear();
    Fields parsed;
    try {
        Poco::XML::DOMParser parser;
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(xml);
        Poco::XML::Element* root = document->documentElement();
        if (!root || root->nodeName() != kRoot)
            throw Ombrix::Exception(std::string("the document is not a <") + kRoot + ">");
        for (Poco::XML::Node* n = root->firstChild(); n; n = n->nextSibling()) {
            if (n->nodeType() == Poco::XML::Node::TEXT_NODE && isBlank(n->getNodeValue()))
                continue;
            if (n->nodeType() == Poco::XML::Node::COMMENT_NODE)
                continue;
            if (n->nodeType() != Poco::XML::Node::ELEMENT_NODE || n->nodeName() != kField)
                throw Ombrix::Exception("unexpected content <" + n->nodeName() + "> in the row");
            auto* element = static_cast<Poco::XML::Element*>(n);
            const std::string name = element->getAttribute(kName);
            if (name.empty())
                throw Ombrix::Exception("a field has no name");
            if (!element->hasAttribute(kType))
                throw Ombrix::Exception("field \"" + name + "\" has no type");
            std::string text = fieldText(element);
            if (element->hasAttribute(kEncoding)) {
                if (element->getAttribute(kEncoding) != kBase64)
                    throw Ombrix::Exception("field \"" + name + "\" has an unknown encoding");
                text = fromBase64(text);
            }
            parsed[name] = VariantField::fromTyped(element->getAttribute(kType), text);
        }
    } catch (const Poco::Exception& e) {
        error = e.displayText();
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    fields_.swap(parsed);
    return true;
}

bool VariantRow::read(const std::string& path)
{
    fields_.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            log().information("Record file " + path + " does not exist");
        } else {
            log().error("Cannot read record file " + path + ": " + std::strerror(errno));
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        log().error("Cannot read record file " + path + ": not a regular file");
        return false;
    }
    if (st.st_size > kMaxFileSize) {
        log().error("Cannot read record file " + path + ": file is too large");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string content;
    if (in) {
        std::ostringstream buffer;
        buffer << in.rdbuf();
        content = buffer.str();
    }
    if (!in || in.bad()) {
        log().error("Cannot read record file " + path + ": the file cannot be read");
        return false;
    }
    std::string error;
    if (!fromXML(content, error)) {
        log().error("Record file " + path + " is corrupt: " + error);
        return false;
    }
    return true;
}

bool VariantRow::write(const std::string& path) const
{
    std::string xml;
    try {
        xml = toXML();
    } catch (const std::exception& e) {
        log().error("Cannot write record file " + path + ": " + e.what());
        return false;
    }

    // Written beside the target and renamed over it: a reader sees the old file or the new one,
    // never a half-written one, and a crash leaves the old file intact.
    const Poco::Path target(path);
    std::string tempPath = Poco::Path(target.parent(), "." + target.getFileName() + ".tmpXXXXXX").toString();
    std::vector<char> name(tempPath.begin(), tempPath.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        log().error("Cannot write record file " + path + ": " + std::strerror(errno));
        return false;
    }
    tempPath = name.data();
    auto fail = [&](const std::string& what) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        log().error("Cannot write record file " + path + ": " + what + ": " + std::strerror(err));
        return false;
    };
    // Owner-only before any byte is written: the row may hold login data.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return fail("cannot set the file mode");
    }
    if (!Ombrix::Util::writeAll(fd, xml.data(), xml.size()) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return fail("cannot write the data");
    }
    if (::close(fd) != 0)
        return fail("cannot close the file");
    if (::rename(tempPath.c_str(), path.c_str()) != 0)
        return fail("cannot replace the file");

    // Make the rename itself durable; a failure here loses nothing already written.
    const std::string folder = target.parent().toString();
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

std::size_t VariantRow::getSize() const
{
    return toXML().size();
}

void VariantRow::write(RawData& out) const
{
    const std::string xml = toXML();
    if (out.size() != xml.size())
        throw Ombrix::Exception("VariantRow::write: buffer of " + std::to_string(out.size()) +
                                " bytes for a row of " + std::to_string(xml.size()));
    if (!xml.empty())
        std::memcpy(out.data(), xml.data(), xml.size());
}

bool VariantRow::read(const RawData& in)
{
    std::string error;
    if (!fromXML(std::string(in.data(), in.size()), error)) {
        log().error("Serialised record is corrupt: " + error);
        return false;
    }
    return true;
}

} // namespace Ombrix::Data
