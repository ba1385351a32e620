/*
 * Declares a window set that also acts as its own status view, recording each call as text in
 * calls and answering from public fields. exiting and loginShown report flags that quit and the
 * login methods set. The window-opening methods only append their names, with showActivity adding
 * its mode. statusView hands out this object, so the status calls recorded are the window set's
 * own.
 */
#pragma once

#include "DesktopWindows.h"
#include "StatusView.h"

#include <string>
#include <vector>

namespace Ombrix::Sync {

// Test stand-in for the windows: notes every call in order and plays a status window.
class RecordingDesktopWindows : public DesktopWindows, public StatusView {
public:
    bool exiting() const override { return exitingFlag; }
    void quit() override;

    // There is never a real login window; callers always get null.
    wxWindow* loginWindow() override { return nullptr; }
    bool loginShown() const override { return loginVisible; }
    void presentLogin() override;
    void showLogin() override;
    void updateLoginControls() override { calls.push_back("updateLoginControls"); }
    void showAbout() override { calls.push_back("showAbout"); }

    // Setting hasStatusWindow to false makes statusView return null, letting a test cover the case
    // of no status window.
    StatusView* statusView() override { return hasStatusWindow ? this : nullptr; }
    void showStatusWindow() override { calls.push_back("showStatusWindow"); }

    void openCloudBrowserChecked() override { calls.push_back("openCloudBrowserChecked"); }
    void openCloudBrowser() override { calls.push_back("openCloudBrowser"); }
    void showActivity(int mode) override { calls.push_back("showActivity(" + std::to_string(mode) + ")"); }
    void showAdvancedSettings() override { calls.push_back("showAdvancedSettings"); }
    void showSessionExpired() override { calls.push_back("showSessionExpired"); }
    void whileBusy(const std::string& text, const std::function<void()>& work) override;

    void initOfflineJob(const std::string& title, int range) override;
    void updateOfflineJob(const std::string& detail, int value) override;
    void pulseOfflineJob(const std::string& detail) override;
    void closeOfflineJob() override { calls.push_back("closeOfflineJob"); }
    void runTimer() override { calls.push_back("runTimer"); }

    // Set only by quit; a test may also set it directly.
    bool exitingFlag = false;
    bool loginVisible = false;
    bool hasStatusWindow = true;
    std::vector<std::string> calls;
};

} // namespace Ombrix::Sync
