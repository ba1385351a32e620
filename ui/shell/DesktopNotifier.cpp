/*
 * Holds the process-wide notifier. When none is installed, current returns one that writes each
 * notice to the "Sync" log at information level and reports it as not shown.
 */
#include "DesktopNotifier.h"

#include "InstalledInstance.h"

#include <Poco/Logger.h>

namespace Ombrix {

namespace {

class LoggingNotifier : public DesktopNotifier {
public:
    bool notify(const std::string& summary, const std::string& body, const std::string&) override
    {
        Poco::Logger::get("Sync").information("Notice with no desktop to show it: " + summary + ": " + body);
        return false;
    }
};

InstalledInstance<DesktopNotifier>& installed()
{
    static InstalledInstance<DesktopNotifier> instance;
    return instance;
}

} // namespace

DesktopNotifier& DesktopNotifier::current()
{
    // Built once and never replaced, so the reference returned stays valid.
    static LoggingNotifier logging;
    return installed().current(logging);
}

void DesktopNotifier::install(std::shared_ptr<DesktopNotifier> notifier)
{
    installed().install(std::move(notifier));
}

} // namespace Ombrix
