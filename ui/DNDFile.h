#pragma once

#include <wx/dnd.h>

namespace Ombrix::Sync {

class CloudBrowser;

// The drop target of the browser's file list: colours the list while a drag is over it and hands
// dropped files to the browser.
class DNDFile : public wxFileDropTarget {
public:
    explicit DNDFile(CloudBrowser* browser) : owner(browser) {}
    ~DNDFile() override = default;

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
    void OnLeave() override;
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

private:
    CloudBrowser* owner; // the window that owns the list, and so this target
};

} // namespace Ombrix::Sync
