#include "WxSyncApp.h"

#include "DesktopTrayHost.h"
#include "LibnotifyNotifier.h"
#include "ModalLoops.h"
#include "WxClipboard.h"
#include "WxPrompts.h"
#include "WxActivityStatus.h"
#include "WxAppIcons.h"
#include "WxSettingsDialog.h"

#include "Custom.h"
#include "FSAppRunner.h"
#include "InstanceLock.h"
#include "LocalServices.h"
#include "ShellBranding.h"
#include "FSUtil.h"
#include "ShellLocations.h"
#include "ShellStartSettings.h"
#include "StoredLogin.h"
#include "UiEventDispatcher.h"
#include "Util.h"
#include "VersionCheck.h"
#include "ombrixcbfs_Network.h"

#include <Poco/Logger.h>

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <csignal>
#include <vector>

using Ombrix::DesktopPrompts;
using Ombrix::Sync::Custom::gProductName;

Ombrix::Sync::WxSyncApp& wxGetApp()
{
    return *static_cast<Ombrix::Sync::WxSyncApp*>(wxApp::GetInstance());
}

namespace Ombrix::Sync {

namespace {

const wxCmdLineEntryDesc g_cmdLineDesc[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "displays help on the command line parameters", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, "u", "uninstall", "removes any options during install", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

const char* const kNoTray = "There appears to be no system tray support in your current environment.";
const char* const kNoFolders = "Failed to create required data directories. Exiting Application.";
const char* const kNoEngine = "Failed to initialize sync engine. Check Folder Settings. Exiting Application.";
const char* const kLoginRefused = "Failed to Login with credentials, please relogin";
const char* const kNewVersion = "New version is available, select check for updates to download now";

Poco::Logger& log()
{
    return Poco::Logger::get("Sync");
}

void warn(const std::string& text, DesktopPrompts::Icon icon = DesktopPrompts::Icon::Error)
{
    DesktopPrompts::current().message(gProductName + " Sync: Warning", text, icon);
}

bool trayAvailable()
{
    if (const std::optional<bool> forced = Ombrix::TrayHost::overrideFromEnvironment())
        return *forced;
    return Ombrix::DesktopTrayHost().hasTray();
}

// Closes a window for good: its close handler destroys it while the application exits; one whose
// handler only hid it is destroyed here, so that no hidden window keeps the main loop alive.
void closeForGood(wxWindow* window)
{
    if (!window || window->IsBeingDeleted())
        return;
    window->Close(true);
    if (!window->IsBeingDeleted())
        window->Destroy();
}

} // namespace

WxSyncApp::WxSyncApp() : m_modalLoops(std::make_unique<ModalLoops>([this] { return m_exiting.load(); })) {}

WxSyncApp::~WxSyncApp()
{
    stopServices();
    if (m_versionCheck.joinable())
        m_versionCheck.join();
}

void WxSyncApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    parser.SetDesc(g_cmdLineDesc);
    parser.SetSwitchChars("-");
}

bool WxSyncApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    m_uninstall = parser.Found("u");
    return true;
}

void WxSyncApp::setupSignalHandler()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

bool WxSyncApp::OnInit()
{
    m_settingsDialog = nullptr;
    m_statusWindow = nullptr;
    m_cloudBrowser = nullptr;
    m_sessionTimeoutDialog = nullptr;
    m_exiting = false;

    if (!wxApp::OnInit())
        return false;
    WxAppIcons::install();
    DesktopPrompts::install(std::make_shared<Ombrix::WxPrompts>());
    if (!trayAvailable()) {
        DesktopPrompts::current().message("Warning", kNoTray, DesktopPrompts::Icon::Warning);
        return false;
    }
    if (m_uninstall)
        return false;
    return startUp();
}

bool WxSyncApp::startUp()
{
    const std::string appFolder = Ombrix::Util::setWorkingDirectoryToExePath();
    ShellBranding branding;
    branding.readFile(Ombrix::Util::addEndingSeparator(appFolder) + ShellBranding::kFileName);
    branding.publish();

    setupSignalHandler();
    installExitSignals();
    Ombrix::DesktopNotifier::install(std::make_shared<Ombrix::LibnotifyNotifier>("didaredaz"));
    Ombrix::DesktopClipboard::install(std::make_shared<Ombrix::WxClipboard>());

    ShellLocations locations = ShellLocations::defaults(Ombrix::Util::getUserHomePath(), appFolder, branding);
    ShellStartSettings start;
    start.bootstrap(locations);
    Ombrix::OmbrixConnector::initSSL(start.tlsLevel);

    std::string error;
    if (!ensureOwnerFolder(locations.dataFolder, error)) {
        log().error("Cannot create the data folder " + locations.dataFolder + ": " + error);
        warn(kNoFolders);
        return false;
    }
    m_instanceLock = std::make_unique<InstanceLock>();
    std::string holder;
    if (!m_instanceLock->acquire(locations.dataFolder, holder, error)) {
        const std::string who = holder.empty() ? std::string() : " (process " + holder + ")";
        warn(error.empty() ? "Another " + gProductName + " Sync is already running for the data folder " +
                                 locations.dataFolder + who +
                                 ". Two of them would share one database, one local port and one log, so this "
                                 "one ends."
                           : "The data folder " + locations.dataFolder + " cannot be locked for this program: " + error,
             DesktopPrompts::Icon::Warning);
        return false;
    }

    try {
        adoptRunner(std::make_unique<FSAppRunner>(appFolder, locations.dataFolder, locations.syncFolder,
                                                  start.logLevel));
    } catch (...) {
        warn(kNoEngine);
        return false;
    }
    m_runnerView->noticeAtNextStart(start.damageNotice());
    if (!ensureOwnerFolder(locations.quickEditFolder(), error) || !ensureOwnerFolder(locations.tempFolder(), error)) {
        log().error("Cannot create the data folder's own folders: " + error);
        warn(kNoFolders);
        return false;
    }

    FSAppRunner& runner = *m_runnerView;
    m_workers.setEndpoint(startLocalEndpoint(appFolder, locations.quickEditFolder(), runner));
    m_workers.setQuickEdit(startQuickEditWorker(appFolder, locations.quickEditFolder(), runner));

    m_settingsDialog = new WxSettingsDialog(wxString::FromUTF8(gProductName + " Sync"));

    const bool stored = hasStoredCredentials(runner.getSettings());
    // Neither waited for nor taken for no login: it is read once the keyring gives it.
    if (runner.storedLoginUnreadable())
        m_settingsDialog->showNotification(FSStoredSecrets::kUnreadableNotice, "Stored Login");
    if (stored) {
        // False only when the server refused the stored login; an unreachable server keeps the
        // login, and the workers start and retry.
        if (runner.updateServerStatus()) {
            log().information("Stored login kept: starting the workers");
            runner.startup();
        } else {
            log().information("Stored login refused: showing the login dialog");
            DesktopPrompts::current().message(gProductName + " Sync: Error", kLoginRefused, DesktopPrompts::Icon::Error);
            m_settingsDialog->showLogin();
        }
    } else {
        log().information("No stored login: showing the login dialog");
        m_settingsDialog->showLogin();
    }

    // Hidden until the user asks for it.
    auto* status = new WxActivityStatus(m_settingsDialog, wxID_ANY, _("Sync Status"), wxDefaultPosition, wxDefaultSize,
                                        wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX,
                                        [this] { return m_settingsDialog ? m_settingsDialog->desktopRunner() : nullptr; },
                                        [this] { return m_exiting.load(); });
    m_statusWindow = status;
    m_settingsDialog->setStatusWindow(status);

    if (start.checkUpdates)
        startVersionCheck();
    log().information("Start-up complete");
    return true;
}

void WxSyncApp::adoptRunner(std::unique_ptr<FSAppRunner> runner)
{
    if (m_workers.hasRunner())
        m_workers.setRunner(nullptr);
    m_runnerView = runner.get();
    if (runner)
        m_workers.setRunner(std::make_unique<OwnedService<FSAppRunner>>(std::move(runner)));
}

void WxSyncApp::stopServices()
{
    m_workers.stopAll();
    m_runnerView = nullptr;
}

void WxSyncApp::installExitSignals()
{
    // A desktop session that ends, or a kill, takes the same road as the tray's Exit.
    SetSignalHandler(SIGTERM, [](int) { wxGetApp().ProcessExit(); });
    SetSignalHandler(SIGINT, [](int) { wxGetApp().ProcessExit(); });
}

void WxSyncApp::ProcessExit()
{
    if (!m_exiting.exchange(true)) {
        // From here on the workers' events are dropped, before any window goes.
        UiEventDispatcher::desktop()->beginExit();
        log().information("Exit requested");
    }
    // The dialogs in modal loops are destroyed by their callers once their loops have returned:
    // destroying one here would pull it from under its own ShowModal.
    const std::vector<wxDialog*> modal = m_modalLoops->open();
    const auto inModalLoop = [&modal](wxWindow* window) {
        return std::find(modal.begin(), modal.end(), window) != modal.end();
    };
    for (wxWindow* window : {static_cast<wxWindow*>(m_cloudBrowser), static_cast<wxWindow*>(m_sessionTimeoutDialog),
                             static_cast<wxWindow*>(m_statusWindow), static_cast<wxWindow*>(m_settingsDialog)})
        if (!inModalLoop(window))
            closeForGood(window);
    // Any other top-level window goes too: a hidden one would keep the main loop running.
    std::vector<wxWindow*> others(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : others)
        if (!inModalLoop(window))
            closeForGood(window);
    // Every modal loop ends, innermost first, and then the main loop: the toolkit ends only the
    // loop that runs innermost, so a main loop told to end from inside a dialog's loop would keep
    // the main thread in the outermost dialog, and the exit would never reach OnExit. (The main
    // loop would also end by itself once the last window is deleted, but only on an idle pass
    // that a signal does not always bring; the windows left are deleted after OnExit.)
    m_modalLoops->endAll([this] { ExitMainLoop(); });
}

int WxSyncApp::OnExit()
{
    m_exiting = true;
    stopServices();
    log().information("Exit: the services are stopped");
    if (m_versionCheck.joinable())
        m_versionCheck.join();
    Ombrix::LibnotifyNotifier::shutdownLibrary();
    m_instanceLock.reset();
    return wxApp::OnExit();
}

bool WxSyncApp::checkForUpdates(bool showResult)
{
    // The exit cancels a check still waiting for its server.
    const bool newer = !Custom::gUpdateURL.empty() &&
                       VersionCheck::newerVersionAvailable(Custom::gUpdateURL, VersionCheck::kTimeout, &m_exiting);
    if (newer && showResult && m_settingsDialog)
        m_settingsDialog->showNotification(kNewVersion, "New Version Available!");
    return newer;
}

void WxSyncApp::startVersionCheck()
{
    if (Custom::gUpdateURL.empty() || m_versionCheck.joinable())
        return;
    m_versionCheck = std::thread([this] {
        if (!checkForUpdates(false))
            return;
        CallAfter([this] { finishVersionCheck(); });
    });
}

void WxSyncApp::finishVersionCheck()
{
    if (!m_exiting && m_settingsDialog)
        m_settingsDialog->showNotification(kNewVersion, "New Version Available!");
}

} // namespace Ombrix::Sync
