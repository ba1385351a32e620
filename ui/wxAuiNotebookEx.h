#pragma once

#include <wx/aui/auibook.h>

// The notebook of the browser's lower pane, able to drop the frame the AUI manager draws around
// its pages.
class wxAuiNotebookEx : public wxAuiNotebook {
public:
    wxAuiNotebookEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    void RemoveExtraBorders();
};
