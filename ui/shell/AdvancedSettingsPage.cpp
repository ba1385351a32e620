/*
 * Moves the proxy and notification settings between the runner's stored AdvancedValues and the
 * page's AdvancedForm. load copies the five fields out. save checks the port, reads the stored
 * values again, overwrites just those five fields and writes the result back. Every other field of
 * AdvancedValues therefore keeps what is stored at save time. Each outcome of save is both shown
 * to the user through prompts and returned as a SaveResult.
 */
#include "AdvancedSettingsPage.h"


#include <algorithm>
#include <cctype>

namespace Ombrix::Sync {

const std::string AdvancedSettingsPage::kBadPortMessage = "The proxy port must be a number from 1 to 65535";

AdvancedForm AdvancedSettingsPage::load(DesktopRunner& runner)
{
    const AdvancedValues stored = runner.getAdvancedData();
    AdvancedForm form;
    form.host = stored.host;
    form.port = stored.port;
    form.user = stored.user;
    form.password = stored.password;
    form.disableNotifications = stored.disableNotifications;
    return form;
}

AdvancedSettingsPage::SaveResult AdvancedSettingsPage::save(DesktopRunner& runner,
                                                            Ombrix::DesktopPrompts& prompts, const AdvancedForm& form)
{
    // A bad port returns before anything is read or written, so the stored settings stay
    // untouched.
    if (!validPort(form.port)) {
        prompts.message("Error", kBadPortMessage, Ombrix::DesktopPrompts::Icon::Error);
        return SaveResult::BadPort;
    }
    // Read now rather than when the page was filled, so that nothing written meanwhile is undone.
    AdvancedValues values = runner.getAdvancedData();
    values.host = form.host;
    values.port = form.port;
    values.user = form.user;
    values.password = form.password;
    values.disableNotifications = form.disableNotifications;
    if (!runner.setAdvancedData(values)) {
        prompts.message("Error", "The settings could not be saved", Ombrix::DesktopPrompts::Icon::Error);
        return SaveResult::WriteFailed;
    }
    prompts.message("Advanced Settings Set", "Restart sync app to apply the new settings",
                    Ombrix::DesktopPrompts::Icon::Error);
    return SaveResult::Saved;
}

bool AdvancedSettingsPage::validPort(const std::string& port)
{
    // An empty port is accepted as no port.
    if (port.empty())
        return true;
    // Allowing at most five digits keeps std::stoi within int range. Signs and spaces fail
    // isdigit, so "+80" and " 80" are refused, while "007" passes as 7.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    // Example: "70000" passes the digit check but is above 65535 and is refused; "0" is refused as
    // below 1.
    const int value = std::stoi(port);
    return value >= 1 && value <= 65535;
}

} // namespace Ombrix::Sync
