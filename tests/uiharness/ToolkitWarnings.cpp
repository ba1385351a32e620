#include "ToolkitWarnings.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <sstream>

namespace GuiTest {

namespace {

std::atomic<int> outside{0};

std::string field(const GLogField* fields, gsize count, const char* key)
{
    for (gsize i = 0; i < count; ++i) {
        if (g_strcmp0(fields[i].key, key) != 0 || !fields[i].value)
            continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        return fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
    }
    return std::string();
}

// A test program makes many tray indicators under the program's one identifier (each kept for the
// rest of the process, as the program keeps its one): the indicator's libraries say that a later
// one's bus path is taken, or that an earlier one's watcher, gone with its test, no longer
// answers. The program itself makes one, and its own output is checked whole.
bool indicatorOfAnEarlierTest(const std::string& domain, const std::string& message)
{
    return (domain == "libayatana-appindicator" || domain == "LIBDBUSMENU-GLIB") &&
           (message.find("An object is already exported for the interface") != std::string::npos ||
            message.find("Unable to connect to the Notification Watcher") != std::string::npos);
}

GLogWriterOutput failOnWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    const std::string domain = field(fields, count, "GLIB_DOMAIN");
    const std::string message = field(fields, count, "MESSAGE");
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) &&
        !indicatorOfAnEarlierTest(domain, message)) {
        const std::string text = domain + ": " + message;
        if (::testing::UnitTest::GetInstance()->current_test_info())
            ADD_FAILURE() << "Toolkit " << ((level & G_LOG_LEVEL_WARNING) ? "warning" : "critical") << ": " << text;
        else
            ++outside;
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

} // namespace

void ToolkitWarnings::install()
{
    g_log_set_writer_func(&failOnWarnings, nullptr, nullptr);
}

int ToolkitWarnings::outsideTests()
{
    return outside.load();
}

std::vector<std::string> ToolkitWarnings::inOutput(const std::string& output)
{
    // GLib prints them as "(program:pid): Domain-WARNING **: time: message" (or CRITICAL).
    std::vector<std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("-WARNING **") != std::string::npos || line.find("-CRITICAL **") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace GuiTest
