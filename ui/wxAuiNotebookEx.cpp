/*
 * A notebook that can turn off the border the AUI manager draws around each pane.
 */
#include "wxAuiNotebookEx.h"

wxAuiNotebookEx::wxAuiNotebookEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxAuiNotebook(parent, id, pos, size, style)
{
}

void wxAuiNotebookEx::RemoveExtraBorders()
{
    wxAuiPaneInfoArray& panes = m_mgr.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        panes.Item(i).PaneBorder(false);
    // Update() is needed to apply the changed pane flags on screen.
    m_mgr.Update();
}
