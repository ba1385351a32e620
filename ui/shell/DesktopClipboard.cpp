/*
 * Keeps the process-wide clipboard in an InstalledInstance; current falls back to a clipboard that
 * copies nothing and logs a warning.
 */
#include "DesktopClipboard.h"

#include "InstalledInstance.h"

#include <Poco/Logger.h>

namespace Ombrix {

namespace {

class NoClipboard : public DesktopClipboard {
public:
    bool setText(const std::string&) override
    {
        Poco::Logger::get("Sync").warning("No desktop clipboard to copy to");
        return false;
    }
};

// A function-local static is built on first use, whatever the order of static initialisation.
InstalledInstance<DesktopClipboard>& installed()
{
    static InstalledInstance<DesktopClipboard> instance;
    return instance;
}

} // namespace

DesktopClipboard& DesktopClipboard::current()
{
    static NoClipboard none;
    return installed().current(none);
}

void DesktopClipboard::install(std::shared_ptr<DesktopClipboard> clipboard)
{
    installed().install(std::move(clipboard));
}

} // namespace Ombrix
