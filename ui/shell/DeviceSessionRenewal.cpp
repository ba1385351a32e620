/*
 * Tries one fresh login with the host's stored settings and turns the outcome into one of three
 * results. On success the settings go back to a running runner. If the server still reports the
 * device session expired, an information prompt is shown. Any other failure posts the
 * SHOW_2FA_DIALOG event.
 */
#include "DeviceSessionRenewal.h"

#include "UiEventSink.h"

DeviceSessionRenewal::DeviceSessionRenewal(LoginHost& host, Ombrix::DesktopPrompts& prompts, LoginConnectionFactory connections)
    : m_host(host), m_prompts(prompts), m_connections(std::move(connections))
{
}

DeviceSessionRenewal::Result DeviceSessionRenewal::renew()
{
    RecordList settings = m_host.getSettings();
    bool authenticated = false;
    bool stillExpired = false;
    {
        // The connection lives only in this block, so it is destroyed before settings are written
        // back or any prompt or event follows; the timeout flag is read while it still exists.
        std::unique_ptr<LoginConnection> connection = m_connections(settings);
        authenticated = connection->authenticate();
        stillExpired = !authenticated && connection->isDevAuthSessionTimeout();
    }
    if (authenticated) {
        // With no runner there is nothing to hand the settings to; the login still counts as
        // renewed.
        if (m_host.hasRunner())
            m_host.setSettings(settings);
        return Result::Renewed;
    }
    if (stillExpired) {
        m_prompts.message("", "Website login required to continue using this device!",
                          Ombrix::DesktopPrompts::Icon::Information);
        return Result::StillExpired;
    }
    Ombrix::Sync::uiPostEvent(Ombrix::Sync::SHOW_2FA_DIALOG, "", 0);
    return Result::Failed;
}

std::string DeviceSessionRenewal::messageFor(const std::string& account)
{
    return "Please log in to your " + account + " account using your web browser and then click OK to continue!";
}

std::string DeviceSessionRenewal::devicesPage(const std::string& typedUrl) { return typedUrl + "#sets-devi."; }
