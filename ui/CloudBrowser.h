#pragma once

#include "BrowserDataStore.h"
#include "BrowserHistory.h"
#include "BrowserTransferLink.h"
#include "CBClipboard.h"
#include "CBQueueData.h"

#include <FSSimulWorker.h>
#include <SimulCallbackBase.h>

#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/treebase.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

class wxAuiNotebookEx;
class wxListCtrl;
class wxListEvent;
class wxLog;
class wxMenu;
class wxPanel;
class wxSplitterWindow;
class wxStatusBar;
class wxTextCtrl;
class wxTreeCtrl;
class wxTreeEvent;

namespace Ombrix::Sync {

// The cloud browser: one window on the server account's folders with a folder tree, the list of
// the shown folder, a path field with Back and Forward, favourites, and a Log and a Queue pane
// below. It has a connector of its own (its data store) and a pool of three transfer connectors.
// The application makes it once (open) and keeps it: closing only hides it, and it goes only
// while the application exits. While it exists its Log pane is the toolkit's log target for the
// whole application.
//
// Everything runs on the main thread except the transfer jobs (simulImpl), which run on the
// pool's threads and reach the window only through `link` (postThreadEvent,
// postQueueThreadEvent). A job body may outlive the window when it does not end within the exit's
// time limit after the cancel request, so it must use only its job and a copy of `link`.
class CloudBrowser : public wxFrame, public SimulCallbackBase {
public:
    enum Ids {
        ID_SPLITTER = 10001,
        ID_TREE = 10002,
        ID_LIST = 10003,
        ID_MAIN_SPLITTER = 10004,
        ID_PATH = 10009,
        ID_REFRESH = 10013,
        ID_CREATE_FOLDER = 10014,
        ID_UPLOAD_FILE = 10015,
        ID_UPLOAD_FOLDER = 10016,
        ID_BACK = 10017,
        ID_FORWARD = 10018,
        ID_LOGS_AND_QUEUES = 10019,
        ID_CLEAR_QUEUE = 10020,
        ID_CLEAR_LOG = 10021,
        ID_CUT = 10022,
        ID_COPY = 10023,
        ID_PASTE = 10024,
        ID_DELETE = 10025,
        ID_RENAME = 10026,
        ID_CONTEXT_DELETE = 25002,
        ID_CONTEXT_DOWNLOAD = 25003,
        ID_CONTEXT_QUICK_EDIT = 25004,
        ID_CONTEXT_LOCK = 25005,
        ID_CONTEXT_UNLOCK = 25006,
        ID_THREAD_EVENT = BrowserTransferLink::EVENT_ID,
    };

    CloudBrowser();
    ~CloudBrowser() override;

    // The tray's and the settings dialog's command: makes the window on first use (kept in the
    // application object), logs in again when the account changed or the last login failed, and
    // shows it (`raise`: a shown window is also restored, focused and raised).
    static CloudBrowser* open(bool raise);

    // How long the exit waits for running transfers after asking them to stop.
    void setTransferStopLimit(std::chrono::milliseconds limit) { transferStopLimit = limit; }

    // --- window (construction, panes, Edit menu, drag feedback, close) ---
    void CreateControls();
    void OnCloseBrowser(wxCloseEvent& event);
    void OnMenuOpen(wxMenuEvent& event);
    void OnHideMessageLog(wxCommandEvent& event);
    void OnLogClear(wxCommandEvent& event);
    void OnQueueClear(wxCommandEvent& event);
    void OnBeginDrag(wxListEvent& event);
    void OnDragEnter();
    void OnDragLeave();
    // The Edit menu's keys while the path field has the focus act on its text.
    void OnEditKeyInPathField(wxCommandEvent& event);

    // --- navigation ---
    void Init();
    void InitFavorites();
    void UpdateMyControls(const wxTreeItemId& item, const std::string& path, bool refreshTree);
    void ReloadTree(const wxTreeItemId& item, const RecordList& folderEntries, const RecordList& folderMeta,
                    bool deleteChildrenFirst);
    void Navigate(const std::string& target, const wxTreeItemId& item);
    void OnLoadList(const std::string& path, bool refresh);
    void addHistory(const std::string& path);
    void OnTreeExpanding(wxTreeEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListActivated(wxListEvent& event);
    void OnBackHistory(wxCommandEvent& event);
    void OnForwardHistory(wxCommandEvent& event);
    void OnPathEnter(wxCommandEvent& event);
    void OnFavoriteClicked(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);

    // --- thread events, Log and Queue panes (any thread may post) ---
    void postThreadEvent(int code, const std::string& text) { link->postThreadEvent(code, text); }
    void postQueueThreadEvent(CBQueueData record) { link->postQueueThreadEvent(record); }
    void OnWorkerEvent(wxThreadEvent& event);
    void processQueueEvent(CBQueueData record);

    // --- remote file operations ---
    void OnRightClick(wxListEvent& event);
    void OnDeleteItem(wxCommandEvent& event);
    void OnQuickEdit(wxCommandEvent& event);
    void OnLock(wxCommandEvent& event);
    void OnUnlock(wxCommandEvent& event);
    void OnCut(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnPaste(wxCommandEvent& event);
    void OnRenameItem(wxCommandEvent& event);
    void OnCreateFolder(wxCommandEvent& event);

    // --- transfer jobs ---
    void OnUploadFile(wxCommandEvent& event);
    void OnUploadFolder(wxCommandEvent& event);
    void OnDownload(wxCommandEvent& event);
    bool OnDropFiles(const wxArrayString& files);
    void OnTimer(wxTimerEvent& event);
    ActiveThreadContext simulImpl(const ActiveThreadContext& job) override;

    // The records of the selected rows, in list order (null for a row without a record).
    RecordList selectedRecords() const;
    // The tree item of the hidden root.
    wxTreeItemId rootItem() const;

    // The browsing state the window's parts share (main thread only, but `link`).
    wxTreeCtrl* treeCtrl = nullptr;
    wxListCtrl* fileList = nullptr;
    wxListCtrl* queueList = nullptr;
    wxAuiNotebookEx* notebook = nullptr;
    wxTextCtrl* logText = nullptr;
    wxLog* previousLogTarget = nullptr;
    wxTextCtrl* pathText = nullptr;
    wxStatusBar* statusBar = nullptr;
    wxSplitterWindow* mainSplitter = nullptr;
    wxPanel* browsePanel = nullptr;
    RecordList entries; // row i of fileList shows entries[i]; its item data is i
    RecordList meta;
    std::string currentPath;
    CBClipboard clipboard;
    wxTimer timer;
    std::unique_ptr<FSSimulWorker> simulWorker;
    BrowserHistory history;
    bool suppressHistory = false;
    wxMenu* favoritesMenu = nullptr;
    std::map<int, std::string> favorites;
    std::unique_ptr<BrowserDataStore> dataStore;
    std::shared_ptr<BrowserTransferLink> link;

private:
    void restoreLogTarget();
    // Shows a folder of the history (Back, Forward) without recording it.
    void showHistoryEntry(const std::optional<std::string>& path);
    // Asks the transfers to stop and waits for them within the limit; false when some still run.
    bool stopTransfers();
    void clearFavorites();
    // The settings and data folder of the application's runner (empty without one).
    static RecordList runnerSettings();

    wxMenu* editMenu = nullptr;
    wxLog* logTarget = nullptr;
    std::chrono::milliseconds transferStopLimit{std::chrono::seconds(30)};

    wxDECLARE_DYNAMIC_CLASS_NO_COPY(CloudBrowser);
    wxDECLARE_EVENT_TABLE();
};

} // namespace Ombrix::Sync
