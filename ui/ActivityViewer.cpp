/*
 * Implements a modal wxWidgets dialog that shows the rows of an ActivityList in a five-column
 * report list, with a text box for the selected row's details. The constructor calls Create, which
 * builds the controls through CreateControls; CreateControls loads the rows, and SortItems refills
 * the whole list from the list's current order. Each list item carries its index into
 * activities.rows() as item data, so selection and activation events map back to rows through
 * GetItemData rather than by list position. The details box is tied to a row pointer, detailsRow,
 * which lets a re-sort reselect that row and lets a reload that drops it clear the box. Weak
 * references guard the nested modal loops, during which the viewer or the conflict dialog may be
 * destroyed.
 */
#include "ActivityViewer.h"

#include "WxEscapeCloses.h"

#include "DesktopRunner.h"
#include "WxResolveConflictDialog.h"
#include "WxUtf8.h"

#include <Util.h>

#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

using Ombrix::Sync::ActivityList;
using Ombrix::Sync::FSActivityPtr;

wxIMPLEMENT_DYNAMIC_CLASS(ActivityViewer, wxDialog);

wxBEGIN_EVENT_TABLE(ActivityViewer, wxDialog)
    EVT_LIST_ITEM_ACTIVATED(ActivityViewer::ID_LIST, ActivityViewer::OnActivated)
    EVT_LIST_COL_CLICK(ActivityViewer::ID_LIST, ActivityViewer::OnColClick)
    EVT_LIST_ITEM_SELECTED(ActivityViewer::ID_LIST, ActivityViewer::OnLeftClick)
wxEND_EVENT_TABLE()

ActivityViewer::ActivityViewer() : activities(-1, nullptr) {}

// Create runs here, so the controls exist and the rows are loaded by the time the constructor
// returns.
ActivityViewer::ActivityViewer(int mode, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style, std::function<Ombrix::Sync::DesktopRunner*()> runner)
    : mode(mode), activities(mode, std::move(runner))
{
    Create(parent, id, caption, pos, size, style);
}

bool ActivityViewer::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style)
{
    // Set before the window is created. It keeps command events from the dialog's controls from
    // propagating past it to the parent.
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // Fit sizes the dialog to its controls, and SetSizeHints then keeps the user from shrinking it
    // below that size.
    if (GetSizer()) {
        GetSizer()->Fit(this);
        GetSizer()->SetSizeHints(this);
    }
    Centre(wxBOTH);
    WxEscapeCloses::install(this);
    return true;
}

void ActivityViewer::CreateControls()
{
    // Only mode -2 replaces the caption; other modes keep the one passed in.
    if (mode == -2)
        SetTitle(_("Recent Errors"));
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    listCtrl = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(700, 400), wxLC_REPORT | wxLC_SINGLE_SEL);
    listCtrl->AppendColumn(_("When"), wxLIST_FORMAT_LEFT, 160);
    listCtrl->AppendColumn(_("What"), wxLIST_FORMAT_LEFT, 100);
    listCtrl->AppendColumn(_("Who"), wxLIST_FORMAT_LEFT, 100);
    listCtrl->AppendColumn(_("Details"), wxLIST_FORMAT_LEFT, 310);
    listCtrl->AppendColumn(_("Path"), wxLIST_FORMAT_LEFT, 310);
    // The list and the details box share the height 6 to 1; the details box's height of 10 is only
    // its starting minimum.
    top->Add(listCtrl, 6, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);

    detailsText = new wxTextCtrl(this, ID_DETAILS, wxEmptyString, wxDefaultPosition, wxSize(-1, 10),
                                 wxTE_MULTILINE | wxTE_READONLY);
    top->Add(detailsText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    load();
}

void ActivityViewer::load()
{
    activities.load();
    // Column 0 is When, so sorting it descending puts the newest rows first.
    SortItems(0, false);
}

void ActivityViewer::SortItems(int column, bool ascending)
{
    // The list is rebuilt from scratch on every sort, so each item's data, i, always indexes the
    // order that activities.sort has just produced.
    listCtrl->DeleteAllItems();
    activities.sort(column, ascending);
    const auto& shown = activities.rows();
    long detailsAt = -1;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const FSActivityPtr& row = shown[i];
        const long at = listCtrl->InsertItem(static_cast<long>(i),
                                             WxUtf8::from(Ombrix::Util::localTimeStrFromUTCTime(row->date.utcTime())));
        listCtrl->SetItem(at, 1, wxGetTranslation(WxUtf8::from(ActivityList::typeLabel(row->type))));
        listCtrl->SetItem(at, 2, WxUtf8::from(row->friendly));
        listCtrl->SetItem(at, 3, WxUtf8::from(row->message));
        listCtrl->SetItem(at, 4, WxUtf8::from(row->fullPath));
        listCtrl->SetItemData(at, static_cast<long>(i));
        // Pointer identity: the row is found again wherever the new order places it.
        if (row == detailsRow)
            detailsAt = at;
    }
    // The details box goes with its row: selected again wherever the order put it, and emptied
    // when the row is gone (a resolved conflict, a list loaded again).
    if (detailsAt >= 0) {
        listCtrl->SetItemState(detailsAt, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        listCtrl->EnsureVisible(detailsAt);
    } else {
        // Also clears detailsRow, so a later sort will not try to reselect a row that is gone.
        showDetails(nullptr, std::string());
    }
}

void ActivityViewer::showDetails(const FSActivityPtr& row, const std::string& text)
{
    detailsRow = row;
    detailsText->ChangeValue(WxUtf8::from(text));
}

bool& ActivityViewer::nextSortAscending()
{
    static bool ascending = false;
    return ascending;
}

void ActivityViewer::OnColClick(wxListEvent& event)
{
    // The flag is flipped before use. The first click on any header sorts ascending, the next
    // click descending, whichever column it is.
    bool& ascending = nextSortAscending();
    ascending = !ascending;
    SortItems(event.GetColumn(), ascending);
}

void ActivityViewer::OnLeftClick(wxListEvent& event)
{
    const long index = listCtrl->GetItemData(event.GetIndex());
    const std::string text = activities.details(index);
    // An empty details text stores a null row, leaving the box empty and nothing for SortItems to
    // reselect.
    showDetails(text.empty() ? nullptr : activities.row(index), text);
}

void ActivityViewer::OnActivated(wxListEvent& event)
{
    // The conflict dialog's modal loop can outlive this viewer. The weak reference becomes null if
    // the viewer is destroyed meanwhile.
    wxWeakRef<ActivityViewer> self(this);
    const bool reloaded =
        activities.activate(listCtrl->GetItemData(event.GetIndex()),
                            [this, &self](const FSActivityPtr& row, const std::string& localPath) {
                                auto* dialog = new WxResolveConflictDialog(
                                    this, row, localPath, ID_CONFLICT_DIALOG, _("Resolve Sync Conflict"),
                                    wxDefaultPosition, wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxTAB_TRAVERSAL);
                                wxWeakRef<WxResolveConflictDialog> alive(dialog);
                                const bool resolved = dialog->ShowModal() == wxID_OK;
                                // The dialog may already have been destroyed during its own modal
                                // loop; Destroy is called only if it still exists.
                                if (alive)
                                    alive->Destroy();
                                // The exit may have taken this viewer meanwhile: its rows are gone.
                                return resolved && self;
                            });
    // After a reload the rows are shown newest first again, which drops any sort the user chose.
    if (reloaded && self)
        SortItems(0, false);
}

void ActivityViewer::showModal(int mode, wxWindow* parent, std::function<Ombrix::Sync::DesktopRunner*()> runner)
{
    auto* viewer = new ActivityViewer(mode, parent, 30001, _("Recent Sync Activity"), wxDefaultPosition, wxSize(600, 400),
                                      wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, std::move(runner));
    wxWeakRef<ActivityViewer> alive(viewer);
    viewer->ShowModal();
    // The viewer can be destroyed while ShowModal runs; the weak reference keeps this from
    // destroying it a second time.
    if (alive)
        alive->Destroy();
}
