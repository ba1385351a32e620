#include "WxClipboard.h"

#include <wx/clipbrd.h>

namespace Ombrix {

bool WxClipboard::setText(const std::string& text)
{
    if (!wxTheClipboard->Open())
        return false;
    const bool placed = wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.data(), text.size())));
    // Kept after the program ends where the desktop offers that.
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
    return placed;
}

} // namespace Ombrix
