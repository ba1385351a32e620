/*
 * Passes drag enter, leave and drop on the file list to the browser; enter then answers as a
 * drag-over would.
 */
#include "DNDFile.h"

#include "CloudBrowser.h"

namespace Ombrix::Sync {

wxDragResult DNDFile::OnEnter(wxCoord x, wxCoord y, wxDragResult def)
{
    owner->OnDragEnter();
    return OnDragOver(x, y, def);
}

void DNDFile::OnLeave()
{
    owner->OnDragLeave();
}

bool DNDFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames)
{
    return owner->OnDropFiles(filenames);
}

} // namespace Ombrix::Sync
