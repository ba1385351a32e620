#pragma once

#include "ShellWorkers.h"

#include <wx/app.h>
#include <wx/cmdline.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class WxSettingsDialog;
class wxDialog;
class wxFrame;

namespace Ombrix::Sync {

class FSAppRunner;
class InstanceLock;
class ModalLoops;

// The application object: where the program begins and ends. Start-up (OnInit) checks the
// desktop, reads the command line, the branding file and the settings file, creates the data
// folders, builds the runner and the local services, logs in with the stored login or shows the
// login dialog, builds the status window and starts the version check. Exit stops the services
// in the order ShellWorkers gives.
//
// Every window reaches the shared objects through wxGetApp(). The windows are the toolkit's
// (plain pointers, cleared by the windows' destructors); the services are owned here.
class WxSyncApp : public wxApp {
public:
    WxSyncApp();
    ~WxSyncApp() override;

    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Begins the exit (the tray's Exit, a termination signal): marks the application as exiting,
    // ends every open modal loop, nested or not, force-closes the windows and ends the main loop,
    // after which OnExit stops the services. Asked again, it ends whatever loop opened meanwhile.
    void ProcessExit();
    // Whether the version document names a newer version than this program's. Blocking, with a
    // short time-out; start-up runs it off the main thread (startVersionCheck).
    bool checkForUpdates(bool showResult);
    // The cloud browser's close handler calls it; nothing to do on this platform.
    void doOSXHideDock() {}
    static void setupSignalHandler();
    // SIGTERM and SIGINT take the road of the tray's Exit (handled on the main thread, also while
    // a modal loop runs).
    void installExitSignals();

    // The runner, or null before start-up built it and after the exit deleted it.
    FSAppRunner* runner() const { return m_runnerView; }

    // Windows (owned by the toolkit; each clears its pointer when it is destroyed).
    WxSettingsDialog* m_settingsDialog = nullptr;
    wxDialog* m_statusWindow = nullptr;
    wxFrame* m_cloudBrowser = nullptr;
    wxDialog* m_sessionTimeoutDialog = nullptr;
    // The exit has begun: no thread event is posted any more and the timer stops.
    std::atomic<bool> m_exiting{false};
    // "-u" was given.
    bool m_uninstall = false;

    // Hands the application a runner (start-up; tests of windows that need one). Any runner held
    // before is shut down and deleted first.
    void adoptRunner(std::unique_ptr<FSAppRunner> runner);
    // Stops the services in the exit order and deletes them (OnExit; tests).
    void stopServices();

private:
    bool startUp();
    void startVersionCheck();
    void finishVersionCheck();

    std::unique_ptr<ModalLoops> m_modalLoops;
    ShellWorkers m_workers;
    FSAppRunner* m_runnerView = nullptr;
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::thread m_versionCheck;
};

} // namespace Ombrix::Sync

// The application object (the one made by main, or the test harness's).
Ombrix::Sync::WxSyncApp& wxGetApp();
