/*
 * Implements the file browser frame. The constructor builds a toolbar with a path field, a tree
 * and file list above a log and queue notebook, a status bar and menus, then calls Init and
 * InitFavorites. Transfer jobs run in a pool, simulWorker, and reach the window only through the
 * shared BrowserTransferLink. The destructor cancels them through the link, waits up to
 * transferStopLimit, and abandons the pool if the jobs have not finished. Closing normally just
 * hides the frame; the app keeps a single instance in m_cloudBrowser, which open reuses. While the
 * frame lives, the log tab is the active wxLog target.
 */
#include "CloudBrowser.h"

#include "WxEscapeCloses.h"

#include "BrowserEditRules.h"
#include "BrowserImageFolder.h"
#include "DNDFile.h"
#include "MyBrowserTreeItemData.h"
#include "WxAppIcons.h"
#include "WxSyncApp.h"
#include "wxAuiNotebookEx.h"

#include <FSAppRunner.h>
#include <Util.h>

#include <Poco/Logger.h>

#include <wx/colour.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace Ombrix::Sync {

wxIMPLEMENT_DYNAMIC_CLASS(CloudBrowser, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(CloudBrowser, wxFrame)
    EVT_TIMER(wxID_ANY, CloudBrowser::OnTimer)
    EVT_TREE_ITEM_EXPANDING(CloudBrowser::ID_TREE, CloudBrowser::OnTreeExpanding)
    EVT_TREE_SEL_CHANGED(CloudBrowser::ID_TREE, CloudBrowser::OnTreeSelChanged)
    EVT_LIST_ITEM_ACTIVATED(CloudBrowser::ID_LIST, CloudBrowser::OnListActivated)
    EVT_LIST_BEGIN_DRAG(CloudBrowser::ID_LIST, CloudBrowser::OnBeginDrag)
    EVT_LIST_ITEM_RIGHT_CLICK(CloudBrowser::ID_LIST, CloudBrowser::OnRightClick)
    EVT_MENU(CloudBrowser::ID_CONTEXT_DELETE, CloudBrowser::OnDeleteItem)
    EVT_MENU(CloudBrowser::ID_CONTEXT_QUICK_EDIT, CloudBrowser::OnQuickEdit)
    EVT_MENU(CloudBrowser::ID_CONTEXT_DOWNLOAD, CloudBrowser::OnDownload)
    EVT_MENU(CloudBrowser::ID_CONTEXT_LOCK, CloudBrowser::OnLock)
    EVT_MENU(CloudBrowser::ID_CONTEXT_UNLOCK, CloudBrowser::OnUnlock)
    EVT_MENU(CloudBrowser::ID_LOGS_AND_QUEUES, CloudBrowser::OnHideMessageLog)
    EVT_MENU(CloudBrowser::ID_CLEAR_QUEUE, CloudBrowser::OnQueueClear)
    EVT_MENU(CloudBrowser::ID_CLEAR_LOG, CloudBrowser::OnLogClear)
    EVT_MENU_OPEN(CloudBrowser::OnMenuOpen)
    EVT_MENU(CloudBrowser::ID_CUT, CloudBrowser::OnCut)
    EVT_MENU(CloudBrowser::ID_COPY, CloudBrowser::OnCopy)
    EVT_MENU(CloudBrowser::ID_PASTE, CloudBrowser::OnPaste)
    EVT_MENU(CloudBrowser::ID_DELETE, CloudBrowser::OnDeleteItem)
    EVT_MENU(CloudBrowser::ID_RENAME, CloudBrowser::OnRenameItem)
    EVT_MENU(CloudBrowser::ID_REFRESH, CloudBrowser::OnRefresh)
    EVT_MENU(CloudBrowser::ID_CREATE_FOLDER, CloudBrowser::OnCreateFolder)
    EVT_MENU(CloudBrowser::ID_UPLOAD_FILE, CloudBrowser::OnUploadFile)
    EVT_MENU(CloudBrowser::ID_UPLOAD_FOLDER, CloudBrowser::OnUploadFolder)
    EVT_MENU(CloudBrowser::ID_BACK, CloudBrowser::OnBackHistory)
    EVT_MENU(CloudBrowser::ID_FORWARD, CloudBrowser::OnForwardHistory)
    EVT_TEXT_ENTER(CloudBrowser::ID_PATH, CloudBrowser::OnPathEnter)
    EVT_THREAD(CloudBrowser::ID_THREAD_EVENT, CloudBrowser::OnWorkerEvent)
    EVT_CLOSE(CloudBrowser::OnCloseBrowser)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Poco returns the same logger for the same name, so fetching it on each call is cheap.
Poco::Logger& log() { return Poco::Logger::get("BROWSER"); }

wxBitmap loadImage(const std::string& name)
{
    // An empty path means the image folder could not find the file.
    const std::string path = BrowserImageFolder::find(name);
    wxBitmap bitmap;
    if (path.empty() || !bitmap.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) {
        // A missing image leaves an empty 16 by 16 place: the window works without it.
        log().warning("Browser image not found: " + name);
        bitmap.Create(16, 16);
    }
    return bitmap;
}

// 16 by 16 images, scaled when the list's first image has another width.
wxImageList* makeImageList(const std::vector<std::string>& names)
{
    // True asks for masks, so transparent image areas stay transparent.
    auto* list = new wxImageList(16, 16, true);
    std::vector<wxBitmap> bitmaps;
    for (const auto& name : names)
        bitmaps.push_back(loadImage(name));
    // Only the first bitmap's width decides. If it is 16, every image is added as loaded;
    // otherwise every image is scaled. For example, a first image 32 pixels wide causes all nine
    // file images to be scaled to 16 by 16.
    const bool asLoaded = !bitmaps.empty() && bitmaps.front().GetWidth() == 16;
    for (const auto& bitmap : bitmaps) {
        if (asLoaded)
            list->Add(bitmap);
        else
            list->Add(wxBitmap(bitmap.ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_NORMAL)));
    }
    return list;
}

// The toolkit's own toolbar inside the wrapper the toolbar window may put around it.
GtkToolbar* gtkToolbarOf(wxToolBar* toolbar)
{
    // Walks down single-child containers (GtkBin) from the native handle, and stops with null at
    // any widget that is neither a toolbar nor a bin.
    GtkWidget* widget = toolbar->GetHandle();
    while (widget && !GTK_IS_TOOLBAR(widget))
        widget = GTK_IS_BIN(widget) ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
    return widget ? GTK_TOOLBAR(widget) : nullptr;
}

// The path field takes what the tools leave of the window's width, up to 600 pixels, so that at
// the window's size every command shows on the toolbar rather than in its overflow menu.
int pathFieldWidth(wxToolBar* toolbar, int windowWidth)
{
    constexpr int kWidest = 600;
    constexpr int kNarrowest = 200;
    GtkToolbar* bar = gtkToolbarOf(toolbar);
    if (!bar)
        return kWidest;
    int tools = 0;
    // Sums the natural widths of the items the toolkit toolbar holds at the moment of the call.
    for (int i = 0; i < gtk_toolbar_get_n_items(bar); ++i) {
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_width(GTK_WIDGET(gtk_toolbar_get_nth_item(bar, i)), &minimum, &natural);
        tools += natural;
    }
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(bar));
    GtkBorder padding{}, border{};
    gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
    gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
    // The field's own item wraps it with a little space on either side.
    constexpr int kItemSpacing = 8;
    const int frame = padding.left + padding.right + border.left + border.right + kItemSpacing;
    // For example, a window 800 wide with tools totalling 300 and a frame of 20 gives 480. A
    // window 1000 wide gives 680, clamped to 600. A window 400 wide gives 80, raised to 200.
    return std::clamp(windowWidth - tools - frame, kNarrowest, kWidest);
}

} // namespace

CloudBrowser::CloudBrowser()
    : wxFrame(nullptr, wxID_ANY, "File Browser", wxDefaultPosition, wxSize(800, 600), wxDEFAULT_FRAME_STYLE),
      dataStore(std::make_unique<BrowserDataStore>()), link(std::make_shared<BrowserTransferLink>(this))
{
    // Makes the timer's ticks arrive at this frame's EVT_TIMER handler.
    timer.SetOwner(this);
    CreateControls();
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
    SetIcons(WxAppIcons::windowIcons());
    if (auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_MAIN_SPLITTER))) {
        // The queue starts folded away below the browser; in a frame too low for the full height
        // it folds to nothing, never to a negative height the toolkit would refuse.
        Layout();
        // Layout must run first, or the splitter has no real height yet. For example, a splitter
        // 650 high with a sash of 5 gives a room of 645, so the sash goes at 645; a splitter 900
        // high puts it at 700.
        const int room = splitter->GetClientSize().y - splitter->GetSashSize();
        splitter->SetSashPosition(room > 0 ? std::min(700, room) : 700, true);
    }
    if (auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindow(ID_SPLITTER)))
        splitter->SetSashPosition(200, true);
    // Ahead of the event table: the Edit menu's keys in the path field belong to the text.
    Bind(wxEVT_MENU, &CloudBrowser::OnEditKeyInPathField, this, ID_CUT, ID_RENAME);
    // Called last, once every control exists, because they fill the tree, the list and the
    // Favorites menu.
    Init();
    InitFavorites();
}

void CloudBrowser::CreateControls()
{
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);

    auto* mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    frameSizer->Add(mainPanel, 1, wxGROW | wxALL, 0);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    mainPanel->SetSizer(mainSizer);

    auto* toolbar = new wxToolBar(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                  wxTB_HORIZONTAL | wxTB_FLAT | wxTB_DOCKABLE);
    // Each tool is named by its tooltip too: the toolbar shows images only, but a narrowed
    // window's overflow menu lists the tools by their names.
    auto addTool = [&](int id, const char* tip, const char* image) {
        const wxBitmap bitmap = loadImage(image);
        toolbar->AddTool(id, tip, bitmap, bitmap, wxITEM_NORMAL, tip, wxEmptyString);
    };
    addTool(ID_BACK, "Back", "./cbbackward.png");
    addTool(ID_FORWARD, "Forward", "./cbforward.png");
    addTool(ID_REFRESH, "Refresh", "./cbrefresh.png");
    addTool(ID_CREATE_FOLDER, "Create New Folder", "./cbcreatefolder.png");
    addTool(ID_UPLOAD_FILE, "Upload File", "./cbuploadfile.png");
    addTool(ID_UPLOAD_FOLDER, "Upload Folder", "./cbuploadfolder.png");
    // The path field goes between Forward and Refresh, as wide as the tools leave room for.
    pathText = new wxTextCtrl(toolbar, ID_PATH, wxEmptyString, wxDefaultPosition,
                              wxSize(pathFieldWidth(toolbar, GetClientSize().x), -1), wxTE_PROCESS_ENTER);
    // Index 2 places the field after Back and Forward.
    toolbar->InsertControl(2, pathText);
    toolbar->Realize();
    mainSizer->Add(toolbar, 0, wxGROW, 0);

    auto* splitterBox = new wxBoxSizer(wxHORIZONTAL);
    mainSizer->Add(splitterBox, 1, wxGROW, 0);
    mainSplitter = new wxSplitterWindow(mainPanel, ID_MAIN_SPLITTER, wxDefaultPosition, wxDefaultSize, wxSP_3DSASH);
    mainSplitter->SetMinimumPaneSize(0);
    splitterBox->Add(mainSplitter, 1, wxGROW | wxALL, 0);

    browsePanel = new wxPanel(mainSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* browseSizer = new wxBoxSizer(wxVERTICAL);
    browsePanel->SetSizer(browseSizer);
    auto* splitter = new wxSplitterWindow(browsePanel, ID_SPLITTER, wxDefaultPosition, wxSize(100, 100), wxSP_3DSASH);
    splitter->SetMinimumPaneSize(0);
    browseSizer->Add(splitter, 1, wxGROW, 0);

    treeCtrl = new wxTreeCtrl(splitter, ID_TREE, wxDefaultPosition, wxSize(100, 300),
                              wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_HIDE_ROOT | wxTR_SINGLE);
    // Tree image 0 is a closed folder and image 1 an open one. The hidden root uses image 0 and
    // carries an empty path.
    treeCtrl->AssignImageList(makeImageList({"./cbfolder.png", "./cbfolder_open.png"}));
    treeCtrl->AddRoot("Root", 0, 0, new MyBrowserTreeItemData(std::string()));

    fileList = new wxListCtrl(splitter, ID_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
    // The list's image indices follow this order: 0 folder, 1 plain file, then document kinds, 7
    // private and 8 public.
    fileList->AssignImageList(makeImageList({"./cbfolder.png", "./cbfile.png", "./cbdoc.png", "./cbppt.png",
                                             "./cbpdf.png", "./cbxls.png", "./cbpic.png", "./cbprivate.png",
                                             "./cbpublic.png"}),
                              wxIMAGE_LIST_SMALL);
    // Drops onto the list go to this frame, which recolours the list through OnDragEnter and
    // OnDragLeave.
    fileList->SetDropTarget(new DNDFile(this));
    fileList->InsertColumn(0, _("Name"), wxLIST_FORMAT_LEFT, 260);
    fileList->InsertColumn(1, _("Status"), wxLIST_FORMAT_LEFT, 50);
    fileList->InsertColumn(2, _("Date Modified"), wxLIST_FORMAT_LEFT, 150);
    fileList->InsertColumn(3, _("Size"), wxLIST_FORMAT_RIGHT, 100);
    splitter->SplitVertically(treeCtrl, fileList, 200);

    notebook = new wxAuiNotebookEx(mainSplitter, wxID_ANY, wxDefaultPosition, wxSize(-1, 100),
                                   wxAUI_NB_BOTTOM | wxNO_BORDER);

    auto* logPage = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* logSizer = new wxBoxSizer(wxHORIZONTAL);
    logPage->SetSizer(logSizer);
    logText = new wxTextCtrl(logPage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 100),
                             wxTE_MULTILINE | wxTE_READONLY);
    logSizer->Add(logText, 1, wxGROW | wxALL, 0);
    logTarget = new wxLogTextCtrl(logText);
    // The previous target is kept for restoreLogTarget. Until then, every wxLog message in the
    // process is written into the log tab.
    previousLogTarget = wxLog::SetActiveTarget(logTarget);
    notebook->AddPage(logPage, _("Log"), true);

    auto* queuePage = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* queueSizer = new wxBoxSizer(wxHORIZONTAL);
    queuePage->SetSizer(queueSizer);
    queueList = new wxListCtrl(queuePage, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    queueSizer->Add(queueList, 1, wxGROW | wxALL, 0);
    queueList->InsertColumn(0, _("Status"), wxLIST_FORMAT_LEFT, 150);
    queueList->InsertColumn(1, _("Name"), wxLIST_FORMAT_LEFT, 260);
    queueList->InsertColumn(2, _("Full Path"), wxLIST_FORMAT_LEFT, 300);
    notebook->AddPage(queuePage, _("Queue"), false);

    mainSplitter->SplitHorizontally(browsePanel, notebook, 500);
    notebook->RemoveExtraBorders();
    // A gravity of 1.0 gives all extra height on resize to the browse pane, so the notebook keeps
    // its height.
    mainSplitter->SetSashGravity(1.0);

    statusBar = new wxStatusBar(this, wxID_ANY, wxSTB_SIZEGRIP | wxNO_BORDER);
    statusBar->SetFieldsCount(2);
    frameSizer->Add(statusBar, 0, wxGROW, 0);

    auto* menuBar = new wxMenuBar;
    auto* view = new wxMenu;
    view->Append(ID_REFRESH, "&Refresh\tF5");
    view->AppendSeparator();
    view->AppendCheckItem(ID_LOGS_AND_QUEUES, "Logs and Queues");
    // Checked to match the notebook shown at start. OnHideMessageLog toggles on the split state,
    // not on this check.
    view->Check(ID_LOGS_AND_QUEUES, true);
    view->Append(ID_CLEAR_QUEUE, "Clear Queue");
    view->Append(ID_CLEAR_LOG, "Clear Log");
    menuBar->Append(view, "View");
    // Kept so that OnMenuOpen can tell the Edit menu from the others.
    editMenu = new wxMenu;
    editMenu->Append(ID_COPY, "Copy\tCtrl-C", "Copy the selected items to the clipboard");
    editMenu->Append(ID_CUT, "Cut\tCtrl-X", "Move the selected items to the clipboard");
    editMenu->Append(ID_PASTE, "Paste\tCtrl-V", "Paste the contents of the clipboard in the current location");
    editMenu->AppendSeparator();
    editMenu->Append(ID_DELETE, "Delete\tDELETE", "Delete the selected item");
    editMenu->Append(ID_RENAME, "Rename\tF2", "Rename the selected item");
    menuBar->Append(editMenu, "Edit");
    favoritesMenu = new wxMenu;
    menuBar->Append(favoritesMenu, "Favorites");
    SetMenuBar(menuBar);
}

CloudBrowser::~CloudBrowser()
{
    // Transfers stop first, so no job posts into a frame that is being torn down. The log target
    // is restored next, because it writes into logText.
    stopTransfers();
    timer.Stop();
    restoreLogTarget();
    simulWorker.reset(); // no job runs any more, or its pool was left to it (stopTransfers)
    // Cut after the pool is gone: any later post from an abandoned job is dropped.
    link->detach();
    // wxTheApp may already be null at shutdown. The app's pointer is cleared only if it still
    // names this frame.
    if (wxTheApp && wxGetApp().m_cloudBrowser == this)
        wxGetApp().m_cloudBrowser = nullptr;
}

bool CloudBrowser::stopTransfers()
{
    // Cancelling before the wait lets running jobs see the flag and the event and end early.
    link->cancel();
    // True when there is no pool, or when all its jobs ended within transferStopLimit.
    if (!simulWorker || simulWorker->waitForAllJobsFor(transferStopLimit))
        return true;
    log().error("BROWSER: transfers still running " + std::to_string(transferStopLimit.count()) +
                " ms after the cancel request; the window goes without them");
    // Deleting the pool would wait for them without end; their threads finish on their own and
    // reach nothing of the window but the cut link.
    link->detach();
    // Kept for the rest of the process and never deleted: deleting a pool waits for its jobs.
    static auto* abandoned = new std::vector<std::unique_ptr<FSSimulWorker>>();
    // Moving leaves simulWorker null, so the destructor's reset does nothing and open sees no
    // running pool.
    abandoned->push_back(std::move(simulWorker));
    return false;
}

void CloudBrowser::restoreLogTarget()
{
    if (!logTarget)
        return;
    // Our target is removed and deleted only while it is still the active one.
    if (wxLog::GetActiveTarget() == logTarget) {
        wxLog::SetActiveTarget(previousLogTarget);
        delete logTarget;
    }
    // Else someone installed a target over ours and holds ours as its previous one: leave both.
    logTarget = nullptr;
}

void CloudBrowser::OnCloseBrowser(wxCloseEvent& event)
{
    // A vetoable close while the app runs just hides the frame, keeping it and its transfers. On
    // exit, or when the close cannot be vetoed, the frame cancels its transfers and calls Destroy,
    // and the destructor then waits for them.
    if (!wxGetApp().m_exiting && event.CanVeto()) {
        event.Veto();
        Hide();
        wxGetApp().doOSXHideDock();
        return;
    }
    link->cancel();
    timer.Stop();
    Destroy();
}

CloudBrowser* CloudBrowser::open(bool raise)
{
    auto& app = wxGetApp();
    // The cast confirms that the app's pointer really holds a browser; otherwise a new browser is
    // made.
    auto* browser = dynamic_cast<CloudBrowser*>(app.m_cloudBrowser);
    if (!browser) {
        browser = new CloudBrowser();
        app.m_cloudBrowser = browser;
        browser->Show(true);
        return browser;
    }
    // A new login since the window was made (or the last one failed): the browser follows it,
    // unless transfers of the old login are still under way.
    const RecordList settings = runnerSettings();
    // The browser reinitialises only when the data store reports a needed login, there is a first,
    // non-empty settings record, no jobs are pending, and none are running.
    if (browser->dataStore->needsLogin(settings) && !settings.empty() && !settings.front()->empty() &&
        browser->dataStore->pendingJobs.empty() && (!browser->simulWorker || browser->simulWorker->runningJobs() == 0)) {
        browser->Init();
        browser->InitFavorites();
    }
    // A hidden frame, or a call with raise false, is only shown. A visible one is restored from
    // minimised, focused and raised.
    if (!browser->IsShown() || !raise) {
        browser->Show(true);
        return browser;
    }
    browser->Restore();
    browser->SetFocus();
    browser->Raise();
    return browser;
}

RecordList CloudBrowser::runnerSettings()
{
    // With no runner the list is empty, which open treats as no login.
    FSAppRunner* runner = wxGetApp().runner();
    return runner ? runner->getSettings() : RecordList();
}

RecordList CloudBrowser::selectedRecords() const
{
    RecordList records;
    for (long row = fileList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = fileList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto index = static_cast<std::size_t>(fileList->GetItemData(row));
        // Item data indexes entries. An out-of-range index yields an empty record, so there is
        // still one record per selected row.
        records.push_back(index < entries.size() ? entries[index] : RecordMap());
    }
    return records;
}

void CloudBrowser::OnMenuOpen(wxMenuEvent& event)
{
    // Context menus and other menus are ignored. The Edit menu's items are re-enabled from the
    // current selection each time it opens.
    if (event.IsPopup() || event.GetMenu() != editMenu)
        return;
    const auto state = BrowserEditRules::editMenu(meta, selectedRecords());
    editMenu->Enable(ID_CUT, state.cut);
    editMenu->Enable(ID_COPY, state.copy);
    editMenu->Enable(ID_PASTE, state.paste);
    editMenu->Enable(ID_DELETE, state.remove);
    editMenu->Enable(ID_RENAME, state.rename);
}

void CloudBrowser::OnEditKeyInPathField(wxCommandEvent& event)
{
    if (FindFocus() != pathText) {
        // Skip lets the event go on to the event table's Cut, Copy, Paste, Delete and Rename
        // handlers.
        event.Skip();
        return;
    }
    switch (event.GetId()) {
    case ID_CUT:
        pathText->Cut();
        break;
    case ID_COPY:
        pathText->Copy();
        break;
    case ID_PASTE:
        pathText->Paste();
        break;
    case ID_DELETE: {
        long from = 0;
        long to = 0;
        pathText->GetSelection(&from, &to);
        // A selection is deleted whole. With none, the character after the caret is deleted, and
        // nothing is deleted at the end of the text.
        if (from != to)
            pathText->Remove(from, to);
        else if (from < pathText->GetLastPosition())
            pathText->Remove(from, from + 1);
        break;
    }
    default: // Rename has nothing to do in a text
        break;
    }
}

void CloudBrowser::OnHideMessageLog(wxCommandEvent&)
{
    // Toggles on the split state: unsplitting hides the notebook, and splitting again restores it
    // at height 500.
    if (mainSplitter->IsSplit())
        mainSplitter->Unsplit(notebook);
    else
        mainSplitter->SplitHorizontally(browsePanel, notebook, 500);
}

void CloudBrowser::OnLogClear(wxCommandEvent&)
{
    logText->SetValue(wxEmptyString);
}

void CloudBrowser::OnQueueClear(wxCommandEvent&)
{
    queueList->DeleteAllItems();
}

void CloudBrowser::OnBeginDrag(wxListEvent&)
{
}

void CloudBrowser::OnDragEnter()
{
    // BrowserEditRules chooses the colour from the current path and meta; the list is repainted at
    // once.
    fileList->SetBackgroundColour(wxColour(wxString(BrowserEditRules::dragColour(currentPath, meta))));
    fileList->Refresh(true);
}

void CloudBrowser::OnDragLeave()
{
    // Restores the white background after a drag leaves or ends.
    fileList->SetBackgroundColour(wxColour("White"));
    fileList->Refresh(true);
}

} // namespace Ombrix::Sync
