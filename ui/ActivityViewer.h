#pragma once

#include "ActivityList.h"

#include <wx/dialog.h>

#include <functional>

class wxListCtrl;
class wxListEvent;
class wxTextCtrl;

namespace Ombrix::Sync {
class DesktopRunner;
}

// The list of what the sync engine and the folder jobs did (mode -1) or of their errors and
// conflicts (mode -2): five sortable columns and a details box. A double-click on a conflict
// row opens the conflict dialog, on any other row the folder the row names. Made for one use
// and shown modally; its rows are its own (ActivityList) and change only when it loads.
class ActivityViewer : public wxDialog {
public:
    static constexpr int ID_LIST = 20003;
    static constexpr int ID_DETAILS = 20004;
    static constexpr int ID_CONFLICT_DIALOG = 30000;

    ActivityViewer();
    ActivityViewer(int mode, wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                   const wxSize& size, long style, std::function<Ombrix::Sync::DesktopRunner*()> runner);

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();
    // Reads both databases again and shows the rows newest first.
    void load();
    // Orders the rows by a column and shows them again.
    void SortItems(int column, bool ascending);

    void OnActivated(wxListEvent& event);
    void OnColClick(wxListEvent& event);
    void OnLeftClick(wxListEvent& event);

    // The tray's entries: a viewer of the mode over the settings dialog, modal, destroyed when
    // it returns.
    static void showModal(int mode, wxWindow* parent, std::function<Ombrix::Sync::DesktopRunner*()> runner);

    const Ombrix::Sync::ActivityList& rows() const { return activities; }
    wxListCtrl* list() const { return listCtrl; }
    wxTextCtrl* details() const { return detailsText; }

private:
    // The direction of the next header click, shared by every column and every viewer: each
    // click flips it.
    static bool& nextSortAscending();
    // Fills the details box with a row's text; null and "" empty it.
    void showDetails(const Ombrix::Sync::FSActivityPtr& row, const std::string& text);

    int mode = -1;
    wxListCtrl* listCtrl = nullptr;
    wxTextCtrl* detailsText = nullptr;
    Ombrix::Sync::ActivityList activities;
    // The row whose text the details box shows; null when it is empty.
    Ombrix::Sync::FSActivityPtr detailsRow;

    wxDECLARE_DYNAMIC_CLASS(ActivityViewer);
    wxDECLARE_EVENT_TABLE();
};
