/*
 * Formats log lines through a wrapped Poco pattern formatter and escapes control bytes in the
 * message text first. format scans the text, and only when it finds a byte below 0x20, DEL or 0xC2
 * does it format a copy of the message passed through escapeControls; otherwise the message goes
 * through as it is. Properties are read and written on the wrapped formatter.
 */
#include "LogLineFormatter.h"

#include <Poco/Message.h>

namespace Ombrix::Sync {

namespace {

// Appends the byte as four characters with upper-case digits: 0x01 becomes \x01.
void appendHex(std::string& out, unsigned char byte)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

LogLineFormatter::LogLineFormatter(const std::string& pattern) : pattern_(new Poco::PatternFormatter(pattern)) {}

std::string LogLineFormatter::escapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F (NEL among them), which some viewers take for a line end.
            appendHex(out, byte);
            // The second byte is used up here, so the loop goes on after the pair: NEL, C2 85,
            // comes out as the text \xC2\x85.
            appendHex(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

void LogLineFormatter::format(const Poco::Message& msg, std::string& text)
{
    const std::string& original = msg.getText();
    bool clean = true;
    for (std::size_t i = 0; i < original.size() && clean; ++i) {
        const auto byte = static_cast<unsigned char>(original[i]);
        // Any 0xC2 sends the message down the copying path, even when the next byte is no C1
        // character, as in the C2 A0 of a no-break space; escapeControls then copies that pair
        // unchanged.
        clean = byte >= 0x20 && byte != 0x7F && byte != 0xC2;
    }
    if (clean) {
        pattern_->format(msg, text);
        return;
    }
    Poco::Message escaped(msg);
    escaped.setText(escapeControls(original));
    pattern_->format(escaped, text);
}

void LogLineFormatter::setProperty(const std::string& name, const std::string& value)
{
    pattern_->setProperty(name, value);
}

std::string LogLineFormatter::getProperty(const std::string& name) const
{
    return pattern_->getProperty(name);
}

} // namespace Ombrix::Sync
