/*
 * Records window actions as text entries in calls, in call order. quit sets the exiting flag, and
 * both login methods mark the login as shown.
 */
#include "RecordingDesktopWindows.h"

namespace Ombrix::Sync {

void RecordingDesktopWindows::quit()
{
    calls.push_back("quit");
    exitingFlag = true;
}

void RecordingDesktopWindows::presentLogin()
{
    calls.push_back("presentLogin");
    loginVisible = true;
}

void RecordingDesktopWindows::showLogin()
{
    calls.push_back("showLogin");
    loginVisible = true;
}

void RecordingDesktopWindows::whileBusy(const std::string& text, const std::function<void()>& work)
{
    calls.push_back("busy(" + text + ")");
    // The work runs synchronously after "busy(text)" is noted, so any calls it makes appear after
    // that entry.
    work();
}

void RecordingDesktopWindows::initOfflineJob(const std::string& title, int range)
{
    calls.push_back("initOfflineJob(" + title + "," + std::to_string(range) + ")");
}

void RecordingDesktopWindows::updateOfflineJob(const std::string& detail, int value)
{
    calls.push_back("updateOfflineJob(" + detail + "," + std::to_string(value) + ")");
}

void RecordingDesktopWindows::pulseOfflineJob(const std::string& detail)
{
    calls.push_back("pulseOfflineJob(" + detail + ")");
}

} // namespace Ombrix::Sync
