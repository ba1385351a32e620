#pragma once

#include <Poco/Formatter.h>
#include <Poco/PatternFormatter.h>

#include <string>

namespace Ombrix::Sync {

// The format of every line of the run's log. Message texts carry values from outside (request
// targets, server replies, file names); their control characters are written as escapes, so that
// no value can end a line early, start a forged one or put raw bytes such as NUL into the file.
class LogLineFormatter : public Poco::Formatter {
public:
    explicit LogLineFormatter(const std::string& pattern);

    void format(const Poco::Message& msg, std::string& text) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

    // The text with its C0 and C1 control characters and DEL as "\n", "\r", "\t" or "\xNN" (a C1
    // character in UTF-8 as its two bytes); everything else as it was.
    static std::string escapeControls(const std::string& text);

private:
    Poco::AutoPtr<Poco::PatternFormatter> pattern_;
};

} // namespace Ombrix::Sync
